// The audio thread's rule for the plugin's own voice path: while the
// client's audio thread processes frames and plugin threads publish
// decisions, the audio thread allocates nothing. This program replaces the
// global allocation functions with ones that count what a thread marked as
// the audio thread allocates and frees; every other thread is not counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "plugin/voice/VoicePath.h"

namespace {

thread_local bool onAudioThread = false;
std::atomic<long> audioAllocations{0};
std::atomic<long> audioFrees{0};

void* allocate(std::size_t size, std::size_t alignment) {
  if (onAudioThread) audioAllocations.fetch_add(1, std::memory_order_relaxed);
  size = size == 0 ? 1 : size;
  void* block = alignment <= alignof(std::max_align_t)
                    ? std::malloc(size)
                    : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

void release(void* block) noexcept {
  if (!block) return;
  if (onAudioThread) audioFrees.fetch_add(1, std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }

namespace vesk {
namespace {

const unsigned kSurround[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20};

// Counts what the calling thread allocates and frees while it runs.
class AudioThreadMark {
 public:
  AudioThreadMark() { onAudioThread = true; }
  ~AudioThreadMark() { onAudioThread = false; }
};

TEST(AudioThreadTest, TheCountSeesAnAllocationOnTheMarkedThreadOnly) {
  const long before = audioAllocations.load();
  delete new int(1);  // not marked
  EXPECT_EQ(audioAllocations.load(), before);
  {
    AudioThreadMark audio;
    delete new int(2);
  }
  EXPECT_EQ(audioAllocations.load(), before + 1);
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
      path.routes().publish(static_cast<std::uint16_t>(1 + n % kTalking), route);
    }
  };
  std::thread gameLink(publisher, 1), clientEvents(publisher, 4);

  // The frames are the client's, made before the audio thread starts.
  std::vector<short> speech(480), voice(480), placed(480 * 6), stereo(480 * 2);
  for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = static_cast<short>(static_cast<int>(i * 997 % 20000) - 10000);
  const long allocationsBefore = audioAllocations.load(), freesBefore = audioFrees.load();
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
  EXPECT_EQ(audioAllocations.load() - allocationsBefore, 0);
  EXPECT_EQ(audioFrees.load() - freesBefore, 0);
}

}  // namespace
}  // namespace vesk
