#pragma once

// The plugin through many lives in one process, as a voice client that runs
// for days sees it. Whatever one life takes from the process (threads,
// handles, heap, the host's texts) it must give back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <string>
#include <thread>

#include "tests/support/ProcessCounts.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk::test {

// Heap that the allocator, the loader and the simulators may still take
// for themselves after the first life (a map's bucket array growing, the
// loader's bookkeeping): far below what a leak of even one small object a
// life adds up to over the lives.
constexpr std::int64_t kLifeHeapMargin = 16 * 1024;

// A game's traffic while the plugin is connected: players, their positions,
// a radio, pings.
constexpr std::initializer_list<const char*> kGameTraffic = {
    "ping:", "setPlayerList:5,6,", "aliveStatus:1,", "setCurrentFrequencies:100,",
    "update3DPositions:5,1,4,5,6,1.0,1.0,0,6,0,1,2,3,0.5,1.0,0,", "getClientID:5,"};
// The other user (client 5) transmits on radio 100, which the local user
// receives; then stops.
constexpr const char* kRadioStarts = "tsRadioUpdate:5,100,1,R,1.0,";
constexpr const char* kTalkingStarts = "tsTalkingUpdate:5,1,";
constexpr const char* kTalkingStops = "tsTalkingUpdate:5,0,";
// The radio chain's level on that user's voice: full signal and volume.
constexpr float kRadioVolume = 0.8f;

// Connects the game's end of the link, once the plugin listens.
inline void connectGame(tools::PipeClient& game) {
  std::string error;
  ASSERT_TRUE(waitUntil([&] { return game.connect(&error); }, std::chrono::seconds(5))) << error;
}

// Sends the texts and waits for the answer to a version request after
// them: then all have been handled. The plugin's texts before it are not
// the caller's concern.
inline void gameSends(tools::PipeClient& game, std::initializer_list<const char*> texts) {
  for (const char* text : texts) ASSERT_TRUE(game.send(text)) << text;
  ASSERT_TRUE(game.send("getPluginVersion:"));
  const std::string answer("handleGetPluginVersion:1.0.14,\0", 31);
  std::string reply;
  do {
    ASSERT_EQ(game.receive(&reply, std::chrono::seconds(5)), tools::PipeClient::Receive::Message);
  } while (reply != answer);
}

enum class HeapCheck { Counted, ReportedOnly };

// Runs one life to warm up, then counts the process around the given number
// of lives and checks that nothing grew. afterEach(i, before) may check
// after every life. The host's record of calls is emptied after each life:
// it is the fake's, not the plugin's.
inline void liveAgainAndAgain(int lives, sim::FakeHost& host, const std::function<void()>& life,
                              const std::function<void(int, const ProcessCounts&)>& afterEach = {},
                              HeapCheck heapCheck = HeapCheck::Counted) {
  ASSERT_NO_FATAL_FAILURE(life());
  host.clearCalls();
  // Counted once the system has let go of the threads it has seen end.
  std::this_thread::sleep_for(joinedThreadListed());
  const ProcessCounts before = processCounts();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < lives; ++i) {
    ASSERT_NO_FATAL_FAILURE(life()) << "life " << i;
    host.clearCalls();
    if (afterEach) {
      ASSERT_NO_FATAL_FAILURE(afterEach(i, before));
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(joinedThreadListed());
  const ProcessCounts after = processCounts();
  std::cout << lives << " lives in " << seconds << " s\n  before: " << before << "\n  after:  " << after
            << std::endl;
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.handles, before.handles);
  if (before.heapBytes >= 0 && heapCheck == HeapCheck::Counted) {
    EXPECT_LE(after.heapBytes - before.heapBytes, kLifeHeapMargin);
  }
  EXPECT_EQ(host.outstandingAllocations(), 0) << "host texts the plugin did not release";
}

}  // namespace vesk::test
