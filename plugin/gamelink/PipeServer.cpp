#include "plugin/gamelink/PipeServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/ProcessClock.h"
#include "plugin/core/LogFile.h"
#include "plugin/gamelink/KeepAlive.h"

namespace vesk {

namespace {

constexpr auto kCreateRetryInterval = std::chrono::milliseconds(500);
// A pipe the system refuses may be there a moment later; the host's
// connection event waits for the tries, so they are few.
constexpr int kCreateAttempts = 5;
// The silence rule counts whole seconds of the process clock: checking it
// once a second, and only while a client is connected, loses nothing. A
// fixed tick rather than a deadline computed from the real clock also sees
// a test's faked clock move.
constexpr auto kSilenceCheckInterval = std::chrono::seconds(1);
// After a refused connect or read the pipe is given this pause; a failed
// write is retried after it unless its client goes first.
constexpr auto kRetryInterval = std::chrono::seconds(1);
// One zero byte ends each text the plugin sends; the shortest sendable text
// is a two-character procedure name and its colon.
constexpr std::size_t kMinSendLength = 4;
// A game that reads nothing while it goes on asking would grow the queue
// without end; one that reads keeps a handful queued at most.
constexpr std::size_t kQueueLimit = 1024;

thread_local bool tServerThread = false;

// Starts a thread of the server; false (logged) when the system refuses one.
template <typename Body>
bool startThread(std::thread& thread, Body body) {
  try {
    thread = std::thread([body] {
      tServerThread = true;
      body();
    });
    return true;
  } catch (const std::system_error& error) {
    log("CreateThread() failed, [%08x]", static_cast<unsigned>(error.code().value()));
    return false;
  }
}

void logWriteFailure(unsigned error, bool* logged) {
  if (*logged) return;
  log("WriteFile failed, [%08x]\r", error);
  *logged = true;
}

}  // namespace

PipeServer::PipeServer(GameWatcher watcher) : watcher_(watcher) {}

PipeServer::~PipeServer() { stopMonitorMessageSource(); }

int PipeServer::openMessageSource() {
  for (int attempt = 1;; ++attempt) {
    PipeCreation created = createPipeEndpoint();
    if (created.inUse) {
      // Serving beside it would split the game between two plugins.
      log("Another voice client serves the game link: this one does not");
      return 0;
    }
    platform::pause(kCreateRetryInterval);
    if (created.endpoint) {
      pipe_ = std::move(created.endpoint);
      break;
    }
    if (attempt == kCreateAttempts) {
      log("The game link could not be created: trying again at the next connection");
      return 0;
    }
  }
  startMonitorMessageSource();
  return 1;
}

bool PipeServer::onServerThread() { return tServerThread; }

int PipeServer::closeMessageSource() { return stopMonitorMessageSource(); }

int PipeServer::sendMessage(Message* message) { return send(message, nullptr); }

int PipeServer::sendState(Message* message, StateKey key) { return send(message, &key); }

int PipeServer::send(Message* message, const StateKey* key) {
  if (!message) {
    log("message was null for sendMessage()");
    return -1;
  }
  // Checked under the queue's lock: the listen thread clears the flag before
  // it empties the queue, so nothing meant for a client that has gone can
  // wait in the queue for the next one.
  std::unique_lock<LockedList<Message*>> guard(queue_);
  if (!connected_.load()) {
    delete message;
    return 1;
  }
  if (std::this_thread::get_id() == listenThreadId_.load() && queue_.empty() && !writing_) {
    writing_ = true;
    unsigned connection = connection_.load();
    guard.unlock();
    answer(std::unique_ptr<Message>(message), connection);
    return 1;
  }
  if (queue_.size() >= kQueueLimit) {
    if (key) {
      // Only the latest state counts: a speaker who stopped talking must
      // not talk on for the game.
      auto kept = std::find_if(keptStates_.begin(), keptStates_.end(),
                               [key](const auto& state) { return state.first == *key; });
      if (kept == keptStates_.end()) {
        keptStates_.emplace_back(*key, message);
      } else {
        kept->second.reset(message);
      }
      return 1;
    }
    delete message;
    if (!queueFullLogged_) log("The game reads nothing: messages for it are dropped until it reads again");
    queueFullLogged_ = true;
    return 1;
  }
  queue_.append(message);
  queueChanged_.notify_one();
  return 1;
}

void PipeServer::requeueKeptStates() {
  for (auto& state : keptStates_) queue_.append(state.second.release());
  keptStates_.clear();
}

void PipeServer::answer(std::unique_ptr<Message> message, unsigned connection) {
  std::size_t length = std::strlen(message->getData()) + 1;  // the zero byte is sent
  unsigned error = 0;
  PipeEndpoint::WriteStatus status = PipeEndpoint::WriteStatus::Written;
  if (length < kMinSendLength) {
    log("Too small for send");
  } else {
    std::lock_guard<std::mutex> guard(pipeLock_);
    status = pipe_->write(message->getData(), length, &error);
  }

  std::lock_guard<LockedList<Message*>> guard(queue_);
  bool stalled = status == PipeEndpoint::WriteStatus::Stalled;
  if (stalled && stop_.requested()) {
    // The send thread may be gone; the stop has ended the wait already.
    std::lock_guard<std::mutex> pipeGuard(pipeLock_);
    pipe_->finishWrite(&error);
  } else if (stalled || status == PipeEndpoint::WriteStatus::Failed) {
    // The listen thread never waits for the game to read: the send thread
    // finishes this one, and the queue waits behind it.
    handedOver_ = std::move(message);
    handedOverConnection_ = connection;
    handedOverStalled_ = stalled;
    handedOverError_ = error;
    stalledInFlight_ = stalled;
    queueChanged_.notify_all();
    return;
  }
  writing_ = false;
  if (!queue_.empty()) queueChanged_.notify_all();
}

int PipeServer::startMonitorMessageSource() {
  if (!pipe_) {
    log("startMonitorMessageSource() without a pipe");
    return -1;
  }
  // The send thread first: the listen thread hands it the answers it cannot
  // finish writing, so it never runs without one.
  if (!startThread(sendThread_, [this] { mainSendLoop(); })) return -1;
  if (!startThread(listenThread_, [this] { mainListenLoop(); })) return -1;
  return 1;
}

int PipeServer::stopMonitorMessageSource() {
  // The threads use the pipe until they end, so they end first.
  requestStop();
  if (listenThread_.joinable()) listenThread_.join();
  if (sendThread_.joinable()) sendThread_.join();
  pipe_.reset();  // cancels what is pending, disconnects, closes
  return 1;
}

void PipeServer::requestStop() {
  stop_.request();
  if (pipe_) pipe_->interrupt();
  // Under the queue's lock, so that the send thread is either waiting and
  // woken, or sees the stop before it waits.
  std::lock_guard<LockedList<Message*>> guard(queue_);
  queueChanged_.notify_all();
}

void PipeServer::mainListenLoop() {
  listenThreadId_ = std::this_thread::get_id();
  disarmKeepAlive();
  startThread(watchdogThread_, [this] { ResetTimer_Thread(stop_); });
  if (watcher_) watcher_(false);

  while (!stop_.requested()) {
    PipeEndpoint::Client client = pipe_->waitForClient();
    if (client == PipeEndpoint::Client::Failed) stop_.waitFor(kRetryInterval);
    if (client != PipeEndpoint::Client::Connected) continue;

    // The silence is counted from here, before anyone can see the client
    // connected (its log line included) and move on.
    int connectedAt = platform::processSecond();
    log("Client connected");
    armKeepAlive();
    connected_ = true;
    if (watcher_) watcher_(true);
    serveClient(connectedAt);
    endConnection();
    log("Client disconnected");
    if (watcher_ && !stop_.requested()) watcher_(false);
  }

  if (watchdogThread_.joinable()) watchdogThread_.join();
}

void PipeServer::serveClient(int lastMessageTime) {
  while (!stop_.requested()) {
    if (platform::processSecond() - lastMessageTime > kSilenceLimitSeconds) {
      log("No message for %d seconds, disconnecting", kSilenceLimitSeconds);
      return;
    }

    PipeEndpoint::ReadResult read = pipe_->read(kSilenceCheckInterval);
    switch (read.status) {
      case PipeEndpoint::ReadStatus::Message:
        if (read.length > 2) {
          // Counted on arrival: a client that has its answer has been heard.
          lastMessageTime = platform::processSecond();
          read.data[read.length] = '\0';
          Message message(read.data);
          if (message.isValid()) dispatchMessage(this, &message);
        }
        break;
      case PipeEndpoint::ReadStatus::Oversized:
        log("Dropped a pipe message longer than %zu bytes", kPipeMessageCapacity);
        lastMessageTime = platform::processSecond();
        break;
      case PipeEndpoint::ReadStatus::Gone:
        return;
      case PipeEndpoint::ReadStatus::Failed:
        // Nothing to read from a failing pipe: the silence rule ends it.
        stop_.waitFor(kRetryInterval);
        break;
      case PipeEndpoint::ReadStatus::Nothing:
      case PipeEndpoint::ReadStatus::TimedOut:
      case PipeEndpoint::ReadStatus::Interrupted:
        break;
    }
  }
}

void PipeServer::endConnection() {
  connected_ = false;
  {
    std::lock_guard<LockedList<Message*>> guard(queue_);
    destroyQueuedMessages();
    keptStates_.clear();
    ++connection_;
    queueChanged_.notify_all();
  }
  // A write that waits for the client to read would hold the pipe lock
  // until it did: end it first, and let a stalled answer's write end too.
  pipe_->abortWrites();
  {
    std::unique_lock<LockedList<Message*>> guard(queue_);
    queueChanged_.wait(guard, [this] { return !stalledInFlight_; });
  }
  std::lock_guard<std::mutex> guard(pipeLock_);
  pipe_->disconnect();
}

void PipeServer::mainSendLoop() {
  std::unique_ptr<Message> message;  // taken from the queue, not yet written
  unsigned connection = 0;           // the connection it was queued for
  // A client that does not keep up costs one line until the queue is
  // written out or the client goes, however often the pipe fills meanwhile.
  bool failureLogged = false;
  for (;;) {
    bool resumeStalled = false;
    unsigned stalledError = 0;
    if (!message) {
      std::unique_lock<LockedList<Message*>> guard(queue_);
      if (queue_.empty()) {
        failureLogged = false;
        queueFullLogged_ = false;
      }
      queueChanged_.wait(
          guard, [this] { return stop_.requested() || handedOver_ || (!queue_.empty() && !writing_); });
      unsigned queuedFor = connection_.load();
      if (handedOver_) {
        // Taken even when stopping: the listen thread waits for its write to end.
        message = std::move(handedOver_);
        queuedFor = handedOverConnection_;
        resumeStalled = handedOverStalled_;
        stalledError = handedOverError_;
      } else if (stop_.requested()) {
        break;
      } else {
        message.reset(queue_.first());
        queue_.removeFirst();
        if (!keptStates_.empty() && queue_.size() < kQueueLimit) requeueKeptStates();
        writing_ = true;
      }
      if (connection != queuedFor) failureLogged = false;
      connection = queuedFor;
    }
    bool done = deliver(*message, connection, &failureLogged, resumeStalled ? &stalledError : nullptr);
    std::unique_lock<LockedList<Message*>> guard(queue_);
    if (resumeStalled) {
      stalledInFlight_ = false;
      queueChanged_.notify_all();
    }
    if (done) {
      message.reset();
      writing_ = false;
      continue;
    }
    // Retried when the pipe may take it again, or dropped when its client goes.
    queueChanged_.wait_for(guard, kRetryInterval,
                           [&] { return stop_.requested() || connection_.load() != connection; });
    if (stop_.requested()) break;
  }
}

bool PipeServer::deliver(const Message& message, unsigned connection, bool* failureLogged,
                         const unsigned* stalledError) {
  std::size_t length = std::strlen(message.getData()) + 1;  // the zero byte is sent
  if (length < kMinSendLength) {
    log("Too small for send");
    return true;
  }
  std::lock_guard<std::mutex> guard(pipeLock_);
  unsigned error = 0;
  PipeEndpoint::WriteStatus status = PipeEndpoint::WriteStatus::Stalled;
  if (stalledError) {
    error = *stalledError;  // in progress: finished whoever its client is now
  } else {
    if (connection_.load() != connection) return true;  // its client has gone
    status = pipe_->write(message.getData(), length, &error);
  }
  if (status == PipeEndpoint::WriteStatus::Stalled) {
    // The client does not read: one line for the whole stall, not one per attempt.
    logWriteFailure(error, failureLogged);
    status = pipe_->finishWrite(&error);
  }
  if (status != PipeEndpoint::WriteStatus::Failed) return true;  // written, or aborted with its client
  logWriteFailure(error, failureLogged);
  return false;
}

}  // namespace vesk
