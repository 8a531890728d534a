#pragma once

// What a thread marked as the client's audio thread allocates, frees and
// locks. A program that links AudioThreadCounts_posix.cpp has its global
// allocation functions and pthread_mutex_lock replaced by ones that count
// on the marked thread and act as usual everywhere. Linux only.

namespace vesk::test {

// Marks the constructing thread as the audio thread until destroyed.
class AudioThreadMark {
 public:
  AudioThreadMark();
  ~AudioThreadMark();
  AudioThreadMark(const AudioThreadMark&) = delete;
  AudioThreadMark& operator=(const AudioThreadMark&) = delete;
};

// Running totals over every marked thread; any thread reads them.
long audioAllocations();
long audioFrees();
// Every mutex lock the marked thread asked for: one that is free at once
// may be held by another thread the next time.
long audioLocks();

}  // namespace vesk::test
