/*
 * Plays a fixed game session against the plugin through the game-client library. It connects,
 * sends a setup sequence of procedures and streams 20 positions for client 12. It then has the
 * remote user transmit on frequency 3000 and finally keys the game's own radio. Each step prints a
 * line to standard output, as do the library's events through printEvent, so the output reads as a
 * transcript. The RemoteUser callbacks stand for the voice client's side: plugin commands, an
 * optional voice toggle and the talk status.
 */
#include "standins/voiceclient/ScriptedGame.h"

#include <vesk/gameclient.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace vesk::tools {

namespace {

using namespace std::chrono_literals;

// Milliseconds passed to vesk_gc_connect.
constexpr int kConnectTimeoutMs = 5000;
constexpr auto kFrame = 50ms;  // positions at 20 Hz
// 20 frames of 50 ms give one second of positions.
constexpr int kFrames = 20;
// Time for the plugin's pushes to arrive before the next step is printed.
constexpr auto kSettle = 200ms;

// On the library's thread.
void printEvent(const vesk_gc_event* event, void*) {
  // Any event other than text is read as a link change: connected prints restored, every other
  // type prints lost.
  if (event->type == VESK_GC_EVENT_TEXT) {
    std::printf("game < %s\n", event->text.whole);
  } else {
    std::printf("game: link %s\n", event->type == VESK_GC_EVENT_CONNECTED ? "restored" : "lost");
  }
  std::fflush(stdout);
}

// Each parameter is shown with a trailing comma; for example, setPlayerList with 12 prints
// setPlayerList:12,.
void send(vesk_gc_client* game, const char* procedure, const std::vector<std::string>& parameters = {}) {
  // texts points into parameters, which outlives the vesk_gc_send call.
  std::vector<const char*> texts;
  std::string shown = std::string(procedure) + ":";
  for (const std::string& parameter : parameters) {
    texts.push_back(parameter.c_str());
    shown += parameter + ",";
  }
  int code = vesk_gc_send(game, procedure, texts.data(), texts.size());
  if (code == VESK_GC_OK) {
    std::printf("game > %s\n", shown.c_str());
  } else {
    std::printf("game: %s not sent: %s\n", procedure, vesk_gc_strerror(code));
  }
  std::fflush(stdout);
}

}  // namespace

bool runScriptedGame(const RemoteUser& remote) {
  vesk_gc_options options;
  vesk_gc_options_init(&options);
  options.callback = printEvent;
  vesk_gc_client* game = nullptr;
  int code = vesk_gc_create(&game, &options);
  if (code == VESK_GC_OK) code = vesk_gc_connect(game, kConnectTimeoutMs);
  // Both a failed create and a failed connect end here and close the client.
  if (code != VESK_GC_OK) {
    std::fprintf(stderr, "hostsim: the game cannot connect to %s: %s\n", vesk_gc_address(game), vesk_gc_strerror(code));
    vesk_gc_close(game);
    return false;
  }
  std::printf("--- game connected to %s\n", vesk_gc_address(game));

  send(game, "getPluginVersion");
  send(game, "getClientID");
  send(game, "aliveStatus", {"1"});
  send(game, "setPlayerList", {"12"});
  send(game, "setCurrentRadioList", {"3000", "1", "radio_1", "1.000000"});
  send(game, "setCurrentFrequencies", {"3000"});
  std::this_thread::sleep_for(kSettle);

  std::printf("--- game: positions of client 12 at 20 Hz for %lld ms (shown once)\n",
              static_cast<long long>((kFrame * kFrames).count()));
  for (int frame = 0; frame < kFrames; ++frame) {
    char x[32];
    // x moves 0.1 per frame: frame 0 is 10.000000 and frame 19 is 11.900000.
    std::snprintf(x, sizeof x, "%f", 10.0 + frame * 0.1);
    std::vector<std::string> entry = {"12", "0", x, "20.000000", "1.500000", "0.800000", "0"};
    // Only the first frame goes through send and is printed; the rest are sent unprinted, and
    // their result is ignored.
    if (frame == 0) {
      send(game, "update3DPositions", entry);
    } else {
      std::vector<const char*> texts;
      for (const std::string& parameter : entry) texts.push_back(parameter.c_str());
      vesk_gc_send(game, "update3DPositions", texts.data(), texts.size());
    }
    std::this_thread::sleep_for(kFrame);
  }

  std::printf("--- voice client: client 12 transmits on 3000 and stops\n");
  std::fflush(stdout);
  // The radio state and talking flag for client 12 arrive as plugin commands before the voice
  // starts.
  remote.pluginCommand("tsRadioUpdate:12,3000,1,radio_1,1.000000,");
  remote.pluginCommand("tsTalkingUpdate:12,1,");
  // voice is optional; without it only the commands and the talk status reach the plugin.
  if (remote.voice) remote.voice(true);
  std::this_thread::sleep_for(kSettle);
  if (remote.voice) remote.voice(false);
  // Talk status 0 ends the transmission after kSettle of voice.
  remote.talkStatus(0);
  std::this_thread::sleep_for(kSettle);

  std::printf("--- game keys its radio\n");
  send(game, "radioUpdate", {"3000", "1", "radio_1", "1.000000"});
  std::this_thread::sleep_for(kSettle);
  // The settle before closing lets the effects of radioUpdate print while the client is still
  // connected.
  vesk_gc_close(game);
  std::printf("--- game closed\n");
  return true;
}

}  // namespace vesk::tools
