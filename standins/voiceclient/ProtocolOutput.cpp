/*
 * Moves the protocol stream off standard output onto a duplicate descriptor and feeds it from one
 * writer thread. send appends encoded lines to a shared queue under the mutex and wakes the
 * writer, which swaps the whole queue out and writes it without holding the lock. close sets
 * closing_ and joins the writer once the queue is drained. CaptureReport records the
 * input-deactivated property as the plugin sets it, and sends a Capture only when an applied value
 * differs from the last applied one.
 */
#include "standins/voiceclient/ProtocolOutput.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vesk::sim {

bool ProtocolOutput::open() {
  // Flush first so that anything stdio has buffered reaches the coordinator before descriptor 1 is
  // redirected.
  std::fflush(stdout);
  // From here the coordinator is reached only through protocol_, while descriptor 1 points at
  // /dev/null for the plugin's printing.
  protocol_ = dup(STDOUT_FILENO);
  int discard = ::open("/dev/null", O_WRONLY);
  // On failure no writer thread is started.
  if (protocol_ < 0 || discard < 0 || dup2(discard, STDOUT_FILENO) < 0) return false;
  ::close(discard);
  writer_ = std::thread([this] { write(); });
  return true;
}

void ProtocolOutput::send(const hostproto::FromHost& message) {
  // The line is encoded before the lock is taken, which keeps the locked part to an append.
  std::string line = hostproto::encode(message) + "\n";
  std::lock_guard<std::mutex> guard(mutex_);
  queued_ += line;
  changed_.notify_one();
}

void ProtocolOutput::close() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closing_ = true;
    changed_.notify_one();
  }
  if (writer_.joinable()) writer_.join();
}

void ProtocolOutput::write() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queued_.empty(); });
    // The queue is drained before closing ends the loop, so close writes everything queued first.
    if (queued_.empty()) return;  // closing, everything written
    std::string taken;
    // Swapping empties queued_ in one step; sends made during the write fill a fresh queue and
    // keep their order.
    taken.swap(queued_);
    lock.unlock();
    // A coordinator gone (EPIPE) ends the input too: the main thread quits.
    for (std::size_t at = 0; at < taken.size();) {
      ssize_t wrote = ::write(protocol_, taken.data() + at, taken.size() - at);
      // An interrupted write is retried; any other error, or a zero write, drops the rest of this
      // batch.
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    lock.lock();
  }
}

void CaptureReport::propertySet(std::size_t property, int value) {
  if (property != kInputDeactivated) return;
  std::lock_guard<std::mutex> guard(mutex_);
  pendingInputDeactivated_ = value != 0;
}

void CaptureReport::changesApplied() {
  bool open;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Setting the property to its current value, or applying twice, sends nothing.
    if (pendingInputDeactivated_ == inputDeactivated_) return;
    inputDeactivated_ = pendingInputDeactivated_;
    open = !inputDeactivated_;
  }
  // Sent outside this lock; ProtocolOutput guards its queue with its own mutex.
  out_.send(hostproto::Capture{open});
}

namespace {

// Not ru_maxrss: Linux keeps that across exec, so a host started by a large
// coordinator would report the coordinator's size.
long peakResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // VmHWM's value is in kB, and atol skips the spaces after the tag; 0 when the line is absent.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

hostproto::Usage processUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // For example, 1 s and 250000 µs gives 1250.0 ms.
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return {ms(usage.ru_utime) + ms(usage.ru_stime), peakResidentKb()};
}

}  // namespace vesk::sim
