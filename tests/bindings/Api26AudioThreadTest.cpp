// The audio thread's rule through the API 26 module's own voice events:
// while the client's audio thread hands over frames, and the game link and
// the client's event threads change what each speaker sounds like, the
// audio thread allocates nothing and takes no lock (counted on the marked
// thread by tests/support/AudioThreadCounts.h).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/bindings/Api26Plugin.h"
#include "tests/support/AudioThreadCounts.h"

namespace vesk {
namespace {

using test::Api26Plugin;

constexpr int kFrame = 480;  // 10 ms at 48 kHz
constexpr int kSpeakers = 4;  // clients 5 to 8
constexpr int kChanges = 200;
const unsigned kStereo[] = {0x1, 0x2};

TEST(Api26AudioThreadTest, VoiceEventsAllocateNothingAndLockNothingWhileSpeakersChange) {
  Api26Plugin plugin;
  ASSERT_TRUE(plugin.send({"setPlayerList:5,6,7,8,", "aliveStatus:1,", "setCurrentFrequencies:100,"}));
  for (ClientId id = 5; id < 5 + kSpeakers; ++id) {
    const std::string sender = std::to_string(id);
    Api26Plugin::command("tsAliveUpdate:" + sender + ",1,", id);
    Api26Plugin::command("tsRadioUpdate:" + sender + ",100,1,radio_A,1.0,", id);
  }

  // The audio thread runs until the changes below are done.
  std::atomic<bool> stop{false};
  std::vector<short> voice(kFrame), placed(2 * kFrame);
  long frames = 0, edited = 0;
  long allocations = 0, frees = 0, locks = 0;
  std::thread audio([&] {
    test::AudioThreadMark mark;
    const long allocationsBefore = test::audioAllocations(), freesBefore = test::audioFrees(),
               locksBefore = test::audioLocks();
    for (int round = 0; !stop.load(); ++round) {
      for (ClientId id = 5; id < 5 + kSpeakers; ++id) {
        for (int i = 0; i < kFrame; ++i) voice[i] = static_cast<short>((i * 997 + round) % 16000 - 8000);
        ts3plugin_onEditPlaybackVoiceDataEvent(Api26Plugin::kConnection, id, voice.data(), kFrame, 1);
        for (int i = 0; i < kFrame; ++i) placed[2 * i] = placed[2 * i + 1] = 1000;
        unsigned mask = 0x3;
        ts3plugin_onEditPostProcessVoiceDataEvent(Api26Plugin::kConnection, id, placed.data(), kFrame, 2, kStereo,
                                                  &mask);
        ++frames;
        if (mask != 0x3 || placed[0] != 1000 || placed[1] != 1000) ++edited;
      }
    }
    allocations = test::audioAllocations() - allocationsBefore;
    frees = test::audioFrees() - freesBefore;
    locks = test::audioLocks() - locksBefore;
  });

  // The game moves the speakers (direct for even rounds, radio for odd) and
  // mutes and unmutes them on the game link's thread; the other plugins
  // start and stop their spurts on the client's event thread: both publish
  // decisions.
  for (int n = 0; n < kChanges; ++n) {
    const ClientId speaker = static_cast<ClientId>(5 + n % kSpeakers);
    const std::string id = std::to_string(speaker);
    const std::string position = std::to_string(n % 40) + ".0,5.0,0.0";
    EXPECT_TRUE(plugin.send({n % 2 ? "update3DPositions:" + id + ",1," + position + ",1.0,1.0,0,"
                                   : "update3DPositions:" + id + ",0," + position + ",1.0,0,",
                              "setMuted:" + id + (n % 7 == 0 ? ",1" : ",0")}));
    Api26Plugin::command("tsTalkingUpdate:" + id + "," + (n % 3 == 0 ? "0" : "1") + ",", speaker);
    ts3plugin_onTalkStatusChangeEvent(Api26Plugin::kConnection, n % 3 == 0 ? 0 : 1, 0, speaker);
  }
  stop = true;
  audio.join();

  EXPECT_GT(frames, 0);
  EXPECT_GT(edited, 0) << "the frames reached the voice path";
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(locks, 0);
}

}  // namespace
}  // namespace vesk
