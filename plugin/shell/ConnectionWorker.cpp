/*
 * Run queues a change and numbers it; the loop takes changes in order, runs each unlocked and
 * counts it in done_, and one condition variable wakes both the loop and callers waiting for their
 * number.
 */
#include "plugin/shell/ConnectionWorker.h"

#include <system_error>

#include "plugin/core/LogFile.h"
#include "plugin/gamelink/PipeServer.h"

namespace vesk {

ConnectionWorker::ConnectionWorker() {
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error& error) {
    // Without the thread each change runs on the thread that reports it.
    log("CreateThread() failed, [%08x]", static_cast<unsigned>(error.code().value()));
  }
}

ConnectionWorker::~ConnectionWorker() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ConnectionWorker::run(Change change) {
  if (!thread_.joinable()) {
    change();
    return;
  }
  std::unique_lock<std::mutex> guard(lock_);
  queue_.push_back(change);
  // Changes run in queue order, so done_ reaches n only once the nth queued change has run: the
  // third caller waits for done_ >= 3.
  const std::uint64_t ticket = ++queued_;
  changed_.notify_all();
  if (std::this_thread::get_id() == thread_.get_id() || PipeServer::onServerThread()) return;
  changed_.wait(guard, [&] { return done_ >= ticket; });
}

void ConnectionWorker::loop() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and every change has run
    const Change change = queue_.front();
    queue_.pop_front();
    // Released while the change runs, so other threads can queue meanwhile.
    guard.unlock();
    change();
    guard.lock();
    ++done_;
    changed_.notify_all();
  }
}

}  // namespace vesk
