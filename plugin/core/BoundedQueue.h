#pragma once

// A queue of fixed capacity that any number of threads push to and pop
// from without a lock and without allocating: the audio engine's thread
// hands work to the plugin's threads through it and never waits. A push
// into a full queue fails at once. (Dmitry Vyukov's bounded queue: each
// cell's sequence number says whose turn it is.)

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vesk {

template <typename T, std::size_t Capacity>
class BoundedQueue {
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "the capacity is a power of two");

 public:
  BoundedQueue() {
    for (std::size_t i = 0; i < Capacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Fills the next free cell in place (fill(T&)) and publishes it; false,
  // without calling fill, when the queue is full.
  template <typename Fill>
  bool push(Fill fill) {
    std::size_t position = 0;
    Cell* cell = claim(enqueue_, 0, position);
    if (!cell) return false;
    fill(cell->value);
    cell->sequence.store(position + 1, std::memory_order_release);
    return true;
  }

  // Hands the oldest published cell to take(T&) and frees it; false when
  // there is none (a cell still being filled counts as none yet).
  template <typename Take>
  bool pop(Take take) {
    std::size_t position = 0;
    Cell* cell = claim(dequeue_, 1, position);
    if (!cell) return false;
    take(cell->value);
    cell->sequence.store(position + Capacity, std::memory_order_release);
    return true;
  }

  // Whether a published cell waits; a snapshot, for deciding to look.
  bool hasPublished() const {
    const std::size_t position = dequeue_.load(std::memory_order_seq_cst);
    return cells_[position & kMask].sequence.load(std::memory_order_seq_cst) == position + 1;
  }

 private:
  static constexpr std::size_t kMask = Capacity - 1;

  struct Cell {
    std::atomic<std::size_t> sequence;
    T value;
  };

  // Takes the next position of one side (pushing: the cell's sequence
  // equals the position; popping: the position + 1) and returns its cell,
  // or null when that cell is not that side's yet (full, or empty).
  Cell* claim(std::atomic<std::size_t>& counter, std::size_t ahead, std::size_t& position) {
    position = counter.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[position & kMask];
      const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
      const auto turn = static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(position + ahead);
      if (turn == 0) {
        if (counter.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) return &cell;
      } else if (turn < 0) {
        return nullptr;
      } else {
        position = counter.load(std::memory_order_relaxed);
      }
    }
  }

  std::array<Cell, Capacity> cells_;
  alignas(64) std::atomic<std::size_t> enqueue_{0};
  alignas(64) std::atomic<std::size_t> dequeue_{0};
};

}  // namespace vesk
