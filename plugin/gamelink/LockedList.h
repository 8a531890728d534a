#pragma once

// An ordered list guarded by its own recursive lock. The caller holds the
// lock (lock/unlock, or a std::lock_guard on the list) around every use
// other than construction and destruction. The list does not own what it
// holds: its owner releases the elements.

#include <cstddef>
#include <deque>
#include <mutex>

namespace vesk {

template <typename T>
class LockedList {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void append(T item) { items_.push_back(std::move(item)); }
  T& first() { return items_.front(); }
  void removeFirst() { items_.pop_front(); }
  void clear() { items_.clear(); }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }

 private:
  std::recursive_mutex mutex_;
  std::deque<T> items_;
};

}  // namespace vesk
