#include "plugin/gamelink/PipeServer.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/ProcessClock.h"
#include "plugin/core/LogFile.h"
#include "plugin/gamelink/KeepAlive.h"

namespace vesk {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(1);
constexpr auto kCreateRetryInterval = std::chrono::milliseconds(500);
// One zero byte ends each text the plugin sends; the shortest sendable text
// is a two-character procedure name and its colon.
constexpr std::size_t kMinSendLength = 4;

void sleepOnePoll() { std::this_thread::sleep_for(kPollInterval); }

// Starts a thread; false (logged) when the system refuses one.
template <typename Body>
bool startThread(std::thread& thread, Body body) {
  try {
    thread = std::thread(body);
    return true;
  } catch (const std::system_error& error) {
    log("CreateThread() failed, [%08x]", static_cast<unsigned>(error.code().value()));
    return false;
  }
}

}  // namespace

PipeServer::PipeServer() = default;

PipeServer::~PipeServer() {
  stop_.request();
  stopMonitorMessageSource();
}

int PipeServer::openMessageSource() {
  for (;;) {
    std::unique_ptr<PipeEndpoint> pipe = createPipeEndpoint();
    std::this_thread::sleep_for(kCreateRetryInterval);
    if (pipe) {
      std::lock_guard<std::mutex> guard(pipeLock_);
      pipe_ = std::move(pipe);
      break;
    }
  }
  startMonitorMessageSource();
  return 1;
}

int PipeServer::closeMessageSource() {
  std::lock_guard<std::mutex> guard(pipeLock_);
  pipe_.reset();
  return 1;
}

int PipeServer::sendMessage(Message* message) {
  if (!message) {
    log("message was null for sendMessage()");
    return -1;
  }
  // Checked under the queue's lock: the listen thread clears the flag before
  // it empties the queue, so nothing meant for a client that has gone can
  // wait in the queue for the next one.
  std::lock_guard<LockedList<Message*>> guard(queue_);
  if (connected_.load()) {
    queue_.append(message);
  } else {
    delete message;
  }
  return 1;
}

int PipeServer::startMonitorMessageSource() {
  if (!startThread(listenThread_, [this] { mainListenLoop(); })) return -1;
  if (!startThread(sendThread_, [this] { mainSendLoop(); })) return -1;
  return 1;
}

int PipeServer::stopMonitorMessageSource() {
  // The threads use the pipe until they end, so they end first.
  stop_.request();
  if (listenThread_.joinable()) listenThread_.join();
  if (sendThread_.joinable()) sendThread_.join();
  std::lock_guard<std::mutex> guard(pipeLock_);
  if (pipe_) pipe_->disconnect();
  pipe_.reset();
  return 1;
}

PipeEndpoint::Peer PipeServer::pollPeer() {
  std::lock_guard<std::mutex> guard(pipeLock_);
  return pipe_ ? pipe_->poll() : PipeEndpoint::Peer::Waiting;
}

void PipeServer::mainListenLoop() {
  std::vector<char> buffer(kPipeMessageCapacity + 1);  // room for a terminating zero

  disarmKeepAlive();
  startThread(watchdogThread_, [this] { ResetTimer_Thread(stop_); });

  while (!stop_.requested()) {
    if (pollPeer() != PipeEndpoint::Peer::Connected) {
      connected_ = false;
      sleepOnePoll();
      continue;
    }
    log("Client connected");
    armKeepAlive();
    connected_ = true;
    serveClient(buffer.data());

    {
      std::lock_guard<std::mutex> guard(pipeLock_);
      if (pipe_) pipe_->disconnect();
    }
    log("Client disconnected");
    connected_ = false;
    dropQueue();
    sleepOnePoll();
  }

  if (watchdogThread_.joinable()) watchdogThread_.join();
}

void PipeServer::serveClient(char* buffer) {
  int lastMessageTime = platform::processSecond();
  PipeEndpoint::Peer peer = PipeEndpoint::Peer::Connected;
  while (peer == PipeEndpoint::Peer::Connected && !stop_.requested()) {
    if (platform::processSecond() - lastMessageTime > kSilenceLimitSeconds) {
      log("No message for %d seconds, disconnecting", kSilenceLimitSeconds);
      return;
    }

    PipeEndpoint::ReadResult read{PipeEndpoint::ReadStatus::Failed, 0};
    {
      std::lock_guard<std::mutex> guard(pipeLock_);
      if (pipe_) read = pipe_->read(buffer, kPipeMessageCapacity);
    }
    if (read.status == PipeEndpoint::ReadStatus::Message && read.length > 2) {
      buffer[read.length] = '\0';
      Message message(buffer);
      if (message.isValid()) dispatchMessage(this, &message);
      lastMessageTime = platform::processSecond();
    } else if (read.status == PipeEndpoint::ReadStatus::Oversized) {
      log("Dropped a pipe message longer than %zu bytes", kPipeMessageCapacity);
      lastMessageTime = platform::processSecond();
    }

    peer = pollPeer();
    sleepOnePoll();
  }
}

void PipeServer::dropQueue() {
  std::lock_guard<LockedList<Message*>> guard(queue_);
  destroyQueuedMessages();
}

void PipeServer::mainSendLoop() {
  while (!stop_.requested()) {
    {
      std::unique_lock<LockedList<Message*>> queueGuard(queue_);
      if (!queue_.empty() && !stop_.requested() && connected_.load()) {
        Message* head = queue_.first();
        std::size_t length = std::strlen(head->getData()) + 1;  // the zero byte is sent
        if (length < kMinSendLength) {
          log("Too small for send");
        } else {
          unsigned error = 0;
          bool written;
          {
            std::lock_guard<std::mutex> pipeGuard(pipeLock_);
            written = pipe_ && pipe_->write(head->getData(), length, &error);
          }
          if (!written) {
            queueGuard.unlock();
            log("WriteFile failed, [%08x]\r", error);
            sleepOnePoll();
            continue;  // the same message stays at the head
          }
        }
        queue_.removeFirst();
        delete head;
      }
    }
    sleepOnePoll();
  }
}

}  // namespace vesk
