/*
 * Replaces every global operator new and delete form, and pthread_mutex_lock, so that on a thread
 * marked by AudioThreadMark each allocation, each free of a non-null block and each mutex lock
 * adds one to a process-wide counter. Every thread still gets the usual malloc, free and locking.
 * The mark is thread_local, so only the marking thread counts, while any thread may read the
 * relaxed atomic totals.
 */
#include "tests/support/AudioThreadCounts.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

thread_local bool onAudioThread = false;
std::atomic<long> gAllocations{0};
std::atomic<long> gFrees{0};
std::atomic<long> gLocks{0};

// A size of 0 becomes 1, so each new returns a distinct block. Alignments up to max_align_t use
// malloc; larger ones use aligned_alloc with the size rounded up to a multiple of the alignment,
// e.g. 100 bytes at 64 becomes 128. The count is taken before allocating, so a failed attempt also
// counts before bad_alloc is thrown.
void* allocate(std::size_t size, std::size_t alignment) {
  if (onAudioThread) gAllocations.fetch_add(1, std::memory_order_relaxed);
  size = size == 0 ? 1 : size;
  void* block = alignment <= alignof(std::max_align_t)
                    ? std::malloc(size)
                    : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

void release(void* block) noexcept {
  if (!block) return;
  if (onAudioThread) gFrees.fetch_add(1, std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

// Not inlined: the compiler would see new and delete as malloc and free and
// warn at every matched pair.
__attribute__((noinline)) void* operator new(std::size_t size) { return allocate(size, 0); }
__attribute__((noinline)) void* operator new[](std::size_t size) { return allocate(size, 0); }
__attribute__((noinline)) void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
__attribute__((noinline)) void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
__attribute__((noinline)) void operator delete(void* block) noexcept { release(block); }
__attribute__((noinline)) void operator delete[](void* block) noexcept { release(block); }
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept { release(block); }
__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept { release(block); }
__attribute__((noinline)) void operator delete(void* block, std::align_val_t) noexcept { release(block); }
__attribute__((noinline)) void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
__attribute__((noinline)) void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  release(block);
}
__attribute__((noinline)) void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  release(block);
}

// Every std::mutex and every lock of the C library comes through here.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  // The next definition in symbol lookup order is found once, on the first lock, and every later
  // lock forwards to it.
  static const Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (onAudioThread) gLocks.fetch_add(1, std::memory_order_relaxed);
  return real(mutex);
}

namespace vesk::test {

AudioThreadMark::AudioThreadMark() { onAudioThread = true; }
AudioThreadMark::~AudioThreadMark() { onAudioThread = false; }

long audioAllocations() { return gAllocations.load(); }
long audioFrees() { return gFrees.load(); }
long audioLocks() { return gLocks.load(); }

}  // namespace vesk::test
