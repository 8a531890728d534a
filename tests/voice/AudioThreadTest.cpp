// The audio thread's rule for the plugin's own voice path: while the
// client's audio thread processes frames and plugin threads publish
// decisions, the audio thread allocates nothing and takes no lock. This
// program counts what a thread marked as the audio thread allocates, frees
// and locks (tests/support/AudioThreadCounts.h); other threads are not
// counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/voice/VoicePath.h"
#include "tests/support/AudioThreadCounts.h"

namespace vesk {
namespace {

const unsigned kSurround[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20};

using test::AudioThreadMark;
using test::audioAllocations;
using test::audioFrees;
using test::audioLocks;

TEST(AudioThreadTest, TheCountsSeeAnAllocationAndALockOnTheMarkedThreadOnly) {
  const long before = audioAllocations(), locksBefore = audioLocks();
  std::mutex lock;
  delete new int(1);  // not marked
  { std::lock_guard<std::mutex> guard(lock); }
  EXPECT_EQ(audioAllocations(), before);
  EXPECT_EQ(audioLocks(), locksBefore);
  {
    AudioThreadMark audio;
    int* volatile block = new int(2);  // volatile: the pair is not elided
    delete block;
    std::lock_guard<std::mutex> guard(lock);
  }
  EXPECT_EQ(audioAllocations(), before + 1);
  EXPECT_EQ(audioLocks(), locksBefore + 1);
}

TEST(AudioThreadTest, FramesAllocateNothingWhileDecisionsArePublished) {
  VoicePath path;
  // More talking speakers than the path has slots, so that slots are taken
  // over on the audio thread too.
  constexpr int kTalking = VoicePath::kSpeakerSlots + 16;
  constexpr int kRounds = 100;
  std::atomic<bool> stop{false};

  auto publisher = [&path, &stop](int seed) {
    for (int n = seed; !stop.load(std::memory_order_relaxed); n += 7) {
      SpeakerRoute route;
      route.hearing = static_cast<Hearing>(n % 4);
      route.gain = static_cast<float>(n % 10) / 5.0f;
      route.position = {static_cast<float>(n % 21 - 10), static_cast<float>(n % 13 - 6), 0.0f};
      route.signal = static_cast<float>(n % 11) / 10.0f;
      route.radioVolume = static_cast<float>(n % 3) / 2.0f;
      route.listenerDeaf = n % 9 == 0;
      route.spurtEnded = n % 5 == 0;  // holds, then fades
      const auto client = static_cast<std::uint16_t>(1 + n % kTalking);
      path.routes().publish(client, route);
      path.routes().setMuted(client, n % 17 == 0);
    }
  };
  std::thread gameLink(publisher, 1), clientEvents(publisher, 4);

  // The frames are the client's, made before the audio thread starts.
  std::vector<short> speech(480), voice(480), placed(480 * 6), stereo(480 * 2);
  for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = static_cast<short>(static_cast<int>(i * 997 % 20000) - 10000);
  const long allocationsBefore = audioAllocations(), freesBefore = audioFrees(), locksBefore = audioLocks();
  long frames = 0;
  std::thread audio([&] {
    AudioThreadMark mark;
    for (int round = 0; round < kRounds; ++round) {
      for (int client = 1; client <= kTalking; ++client) {
        const auto id = static_cast<std::uint16_t>(client);
        std::vector<short>& out = client % 2 ? placed : stereo;
        const int channels = client % 2 ? 6 : 2;
        std::copy(speech.begin(), speech.end(), voice.begin());
        path.processPlaybackVoice(id, voice.data(), 480, 1);
        unsigned mask = (1u << channels) - 1u;
        path.processPostProcessVoice(id, out.data(), 480, channels, client % 2 ? kSurround : nullptr, &mask);
        ++frames;
      }
    }
  });
  audio.join();
  stop = true;
  gameLink.join();
  clientEvents.join();

  EXPECT_EQ(frames, static_cast<long>(kRounds) * kTalking);
  EXPECT_EQ(audioAllocations() - allocationsBefore, 0);
  EXPECT_EQ(audioFrees() - freesBefore, 0);
  EXPECT_EQ(audioLocks() - locksBefore, 0);
}

}  // namespace
}  // namespace vesk
