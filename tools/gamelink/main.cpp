// vesk_gamelink: talks to a running VESK plugin the way the game does.
//
//   vesk_gamelink [--listen SECONDS] [TEXT ...]
//
// Sends each TEXT (e.g. "getPluginVersion:" or "setMuted:12,1,") as one pipe
// message; without TEXT it reads texts line by line from standard input.
// Prints every text the plugin sends back or pushes unasked as "< text",
// and keeps listening for SECONDS (default 1) after the last text sent.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/pipeclient/PipeClient.h"

namespace {

using vesk::tools::PipeClient;

// The plugin ends each text with a zero byte; show the text only.
std::string printable(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace

int main(int argc, char** argv) {
  int listenSeconds = 1;
  std::vector<std::string> texts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc) {
      listenSeconds = std::atoi(argv[++i]);
    } else {
      texts.emplace_back(argv[i]);
    }
  }

  PipeClient client;
  std::string error;
  if (!client.connect(&error)) {
    std::fprintf(stderr, "vesk_gamelink: %s\n", error.c_str());
    return 1;
  }

  // The pipe is used by one thread at a time: sends and receives alternate.
  std::mutex pipeLock;
  std::atomic<bool> closed{false};
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    while (!done && !closed) {
      std::string bytes;
      PipeClient::Receive result;
      {
        std::lock_guard<std::mutex> guard(pipeLock);
        result = client.receive(&bytes, std::chrono::milliseconds(20));
      }
      if (result == PipeClient::Receive::Message) std::printf("< %s\n", printable(bytes).c_str());
      if (result == PipeClient::Receive::Closed) {
        std::fprintf(stderr, "vesk_gamelink: the plugin closed the connection\n");
        closed = true;
      }
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  auto sendText = [&](const std::string& text) {
    std::lock_guard<std::mutex> guard(pipeLock);
    if (!client.send(text)) std::fprintf(stderr, "vesk_gamelink: sending \"%s\" failed\n", text.c_str());
  };
  if (texts.empty()) {
    for (std::string line; !closed && std::getline(std::cin, line);) {
      if (!line.empty()) sendText(line);
    }
  } else {
    for (const std::string& text : texts) sendText(text);
  }
  for (int waited = 0; !closed && waited < listenSeconds * 100; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  done = true;
  receiver.join();
  return closed ? 1 : 0;
}
