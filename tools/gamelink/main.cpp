// vesk_gamelink: talks to a running VESK plugin the way the game does,
// through the game client library.
//
//   vesk_gamelink [--listen SECONDS] [--] [TEXT ...]
//
// Sends each TEXT (e.g. "getPluginVersion:" or "setMuted:12,1,") as one pipe
// message; without TEXT it reads texts line by line from standard input.
// Prints every text the plugin sends back or pushes unasked as "< text",
// and keeps listening for SECONDS (default 1) after the last text sent.
// The library pings meanwhile, so an interactive session is never dropped
// for silence; when the plugin closes the link, the program ends. A TEXT
// that starts with "-" follows "--", or it is read as an option.

#include <vesk/gameclient.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/Usage.h"

namespace {

constexpr int kConnectTimeoutMs = 2000;

const vesk::tools::Usage kUsage(
    "vesk_gamelink", "[--listen SECONDS] [--] [TEXT ...]",
    "Sends each TEXT (for example getPluginVersion:) to the running plugin as one game link\n"
    "message, or the lines typed on standard input when no TEXT is given, and prints every\n"
    "text the plugin sends as \"< text\".\n"
    "  --listen SECONDS  keep listening this long after the last text sent (default 1)\n"
    "  --                what follows is TEXT, even when it starts with \"-\"\n"
    "  --help            this help\n");

std::atomic<bool> gClosed{false};

// On the library's thread.
void printEvent(const vesk_gc_event* event, void*) {
  if (event->type == VESK_GC_EVENT_TEXT) {
    std::printf("< %s\n", event->text.whole);
    std::fflush(stdout);
  } else if (event->type == VESK_GC_EVENT_DISCONNECTED) {
    std::fprintf(stderr, "vesk_gamelink: the plugin closed the connection\n");
    gClosed = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int listenSeconds = 1;
  std::vector<std::string> texts;
  const std::vector<vesk::tools::Argument> arguments = kUsage.arguments(argc, argv);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!arguments[i].option) {
      texts.push_back(arguments[i].text);
    } else if (arguments[i].text == "--listen") {
      listenSeconds = kUsage.optionNumber(arguments, i, 0);
    } else {
      kUsage.unknownOption(arguments[i]);
    }
  }

  vesk_gc_options options;
  vesk_gc_options_init(&options);
  options.callback = printEvent;
  vesk_gc_client* client = nullptr;
  int code = vesk_gc_create(&client, &options);
  if (code == VESK_GC_OK) code = vesk_gc_connect(client, kConnectTimeoutMs);
  if (code != VESK_GC_OK) {
    std::fprintf(stderr, "vesk_gamelink: %s: %s\n", vesk_gc_address(client), vesk_gc_strerror(code));
    vesk_gc_close(client);
    return 1;
  }

  auto sendText = [&](const std::string& text) {
    int sent = vesk_gc_send_text(client, text.data(), text.size());
    if (sent != VESK_GC_OK) {
      std::fprintf(stderr, "vesk_gamelink: sending \"%s\" failed: %s\n", text.c_str(), vesk_gc_strerror(sent));
    }
  };
  if (texts.empty()) {
    for (std::string line; !gClosed && std::getline(std::cin, line);) {
      if (!line.empty()) sendText(line);
    }
  } else {
    for (const std::string& text : texts) sendText(text);
  }
  for (long long waited = 0; !gClosed && waited < listenSeconds * 100LL; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  vesk_gc_close(client);
  return gClosed ? 1 : 0;
}
