#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/core/LogFile.h"
#include "plugin/gamelink/LoopbackBridge.h"
#include "plugin/gamelink/PipeAddress.h"
#include "plugin/gamelink/PipeEndpoint.h"
#include "plugin/gamelink/StreamMessages.h"

namespace vesk {

namespace {

constexpr const char* kSocketName = "vesk_comm_pipe";
// While a bridge connection waits for its secret, waits end this often to
// drop it once it is late; the process clock may be a test's, so the time
// is read at each end rather than computed ahead.
constexpr int kHandshakeCheckMs = 1000;

// A directory only this user can enter: the socket inside it is then out of
// reach of other users, as the named pipe's access list makes it on Windows.
bool isPrivateDirectory(const std::string& path) {
  struct stat info{};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 077) == 0;
}

std::string socketDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && isPrivateDirectory(runtime)) return runtime;
  return "/tmp/vesk-" + std::to_string(getuid());
}

bool prepareDirectory(const std::string& directory) {
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    log("Creating the game link directory %s failed, [%08x]", directory.c_str(), static_cast<unsigned>(errno));
    return false;
  }
  if (!isPrivateDirectory(directory)) {
    log("Refusing the game link directory %s: it must be a directory of this user closed to everyone else",
        directory.c_str());
    return false;
  }
  return true;
}

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A socket file that still takes connections belongs to a running server.
// One whose backlog is full (it does not accept at the moment) is running
// too: the probe does not wait for it.
bool isLiveSocket(const std::string& path) {
  int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_un address = socketAddress(path);
  bool live = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
  close(probe);
  return live;
}

bool peerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == getuid();
}

bool hungUp(int fd) {
  pollfd state{fd, POLLRDHUP, 0};
  return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// An event descriptor that wakes poll: set once, it stays readable until
// cleared.
class Event {
 public:
  Event() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Event() { close(fd_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool valid() const { return fd_ >= 0; }
  pollfd watch() const { return {fd_, POLLIN, 0}; }
  void set() {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(fd_, &one, sizeof one);
    (void)ignored;  // a full counter is still set
  }
  void clear() {
    std::uint64_t count;
    ssize_t ignored = ::read(fd_, &count, sizeof count);
    (void)ignored;  // nothing to read: already clear
  }

 private:
  int fd_;
};

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The Unix socket, and (when it could be opened) the loopback bridge for
// games under Wine: one game at a time across both. A Unix client sends
// sequenced packets, one message each; a bridge client a byte stream, split
// into messages at their zero bytes.
class SocketEndpoint final : public PipeEndpoint {
 public:
  SocketEndpoint(int listenFd, std::string path) : listenFd_(listenFd), path_(std::move(path)) {
    watched_.reserve(4 + kMaxPendingHandshakes);
  }

  ~SocketEndpoint() override {
    disconnect();
    // The bridge's file goes before the socket: a plugin that starts once
    // the socket is gone writes a file of its own.
    bridge_.reset();
    close(listenFd_);
    unlink(path_.c_str());
  }

  void openBridge(const std::string& directory) { bridge_ = LoopbackBridge::open(directory); }

  Client waitForClient() override {
    for (;;) {
      watched_.assign({{listenFd_, POLLIN, 0}, interrupted_.watch()});
      if (bridge_) bridge_->watch(watched_);
      int timeout = bridge_ && bridge_->waitingForSecrets() ? kHandshakeCheckMs : -1;
      if (::poll(watched_.data(), watched_.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return Client::Failed;
      }
      if (watched_[1].revents) return Client::Interrupted;
      if (bridge_) {
        int game = bridge_->serve(&watched_[2], false);
        if (game >= 0) {
          peerFd_ = game;
          stream_ = true;
          return Client::Connected;
        }
      }
      if (!watched_[0].revents) continue;
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) continue;
        return Client::Failed;
      }
      if (!peerIsThisUser(fd)) {
        log("Refused a game link connection from another user");
        close(fd);
        continue;
      }
      peerFd_ = fd;
      return Client::Connected;
    }
  }

  ReadResult read(std::chrono::milliseconds timeout) override {
    if (peerFd_ < 0) return {ReadStatus::Failed, nullptr, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (stream_) {
        StreamMessages::Result next = messages_.next();
        if (next.next == StreamMessages::Next::Message) return {ReadStatus::Message, next.data, next.length};
        if (next.next == StreamMessages::Next::Oversized) return {ReadStatus::Oversized, nullptr, 0};
      }
      // The listening sockets are watched too: a second client is refused
      // as soon as it knocks (unless refusing failed: it would wake us
      // again and again).
      watched_.assign({{peerFd_, POLLIN | POLLRDHUP, 0}, {refusing_ ? listenFd_ : -1, POLLIN, 0},
                       interrupted_.watch()});
      if (bridge_) bridge_->watch(watched_);
      int ready = ::poll(watched_.data(), watched_.size(), remainingMs(deadline));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return {ReadStatus::Failed, nullptr, 0};
      }
      if (bridge_) bridge_->serve(&watched_[3], true);
      if (ready == 0) return {ReadStatus::TimedOut, nullptr, 0};
      if (watched_[2].revents) return {ReadStatus::Interrupted, nullptr, 0};
      if (watched_[1].revents) refuseWaitingClients();
      short peer = watched_[0].revents;
      if (peer & POLLIN) {
        if (!stream_) return receive();
        if (!receiveStream()) return {ReadStatus::Gone, nullptr, 0};
        continue;
      }
      if (peer & (POLLRDHUP | POLLHUP | POLLERR)) return {ReadStatus::Gone, nullptr, 0};
    }
  }

  WriteStatus write(const char* bytes, std::size_t count, unsigned* errorCode) override {
    if (writesAborted_.load()) return WriteStatus::Aborted;
    pendingBytes_ = bytes;
    pendingCount_ = count;
    pendingSent_ = 0;
    return send(errorCode);
  }

  WriteStatus finishWrite(unsigned* errorCode) override {
    for (;;) {
      pollfd watched[] = {{peerFd_, POLLOUT, 0}, interrupted_.watch(), writesAbort_.watch()};
      if (::poll(watched, 3, -1) < 0) {
        if (errno == EINTR) continue;
        *errorCode = static_cast<unsigned>(errno);
        return WriteStatus::Failed;
      }
      if (watched[1].revents || watched[2].revents) return WriteStatus::Aborted;
      // Writable, or hung up: sending tells which.
      WriteStatus status = send(errorCode);
      if (status != WriteStatus::Stalled) return status;
    }
  }

  void abortWrites() override {
    writesAborted_ = true;
    writesAbort_.set();
  }

  void disconnect() override {
    if (peerFd_ >= 0) close(peerFd_);
    peerFd_ = -1;
    // A message the client left unfinished goes with it.
    stream_ = false;
    messages_.clear();
    refusing_ = true;
    writesAborted_ = false;
    writesAbort_.clear();
  }

  void interrupt() override {
    interrupted_.set();
    // A stopping endpoint takes nobody in: a game that reconnects while the
    // server winds down is refused at once, not left in a backlog that the
    // close then drops after the game took itself for connected.
    shutdown(listenFd_, SHUT_RDWR);
    if (bridge_) bridge_->stopListening();
  }

  bool valid() const { return interrupted_.valid() && writesAbort_.valid(); }

 private:
  // One game client at a time: the busy pipe refuses everyone else.
  void refuseWaitingClients() {
    for (int extra; (extra = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(extra);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR) refusing_ = false;
  }

  ReadResult receive() {
    iovec part{buffer_, kPipeMessageCapacity};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    ssize_t received = recvmsg(peerFd_, &header, MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {ReadStatus::Nothing, nullptr, 0};
      return {ReadStatus::Gone, nullptr, 0};
    }
    // The kernel discards the rest of a datagram that did not fit.
    if (header.msg_flags & MSG_TRUNC) return {ReadStatus::Oversized, nullptr, 0};
    if (received == 0) {
      // End of stream, unless the client sent an empty message.
      return {hungUp(peerFd_) ? ReadStatus::Gone : ReadStatus::Nothing, nullptr, 0};
    }
    return {ReadStatus::Message, buffer_, static_cast<std::size_t>(received)};
  }

  // Adds what the bridge client sent to its messages; false at the end of
  // its stream.
  bool receiveStream() {
    ssize_t received = recv(peerFd_, messages_.space(), messages_.spaceLeft(), MSG_DONTWAIT);
    if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (received == 0) return false;
    messages_.added(static_cast<std::size_t>(received));
    return true;
  }

  // A sequenced packet goes whole or not at all; a stream may take part of
  // the bytes, and the rest waits as a stalled write does.
  WriteStatus send(unsigned* errorCode) {
    if (peerFd_ < 0) {
      *errorCode = ENOTCONN;
      return WriteStatus::Failed;
    }
    while (pendingSent_ < pendingCount_) {
      ssize_t sent = ::send(peerFd_, pendingBytes_ + pendingSent_, pendingCount_ - pendingSent_,
                            MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) {
        pendingSent_ += static_cast<std::size_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      *errorCode = sent < 0 ? static_cast<unsigned>(errno) : 0;
      return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? WriteStatus::Stalled : WriteStatus::Failed;
    }
    return WriteStatus::Written;
  }

  int listenFd_;
  int peerFd_ = -1;  // changed by the listen thread only while no write is in progress
  bool stream_ = false;   // the peer came through the bridge (listen thread)
  bool refusing_ = true;  // listen thread
  std::string path_;
  std::unique_ptr<LoopbackBridge> bridge_;  // null: the Unix socket only; set before the threads start
  std::vector<pollfd> watched_;             // the listen thread's waits, reused
  char buffer_[kPipeMessageCapacity + 1];
  StreamMessages messages_;  // a bridge peer's stream (listen thread)
  const char* pendingBytes_ = nullptr;  // the write in progress (the writing thread)
  std::size_t pendingCount_ = 0;
  std::size_t pendingSent_ = 0;
  Event interrupted_;
  Event writesAbort_;
  std::atomic<bool> writesAborted_{false};
};

// Whether the voice client's environment turns the bridge off.
bool bridgeWanted() {
  const char* setting = std::getenv("VESK_GAME_LINK_BRIDGE");
  if (!setting || std::strcmp(setting, "0") != 0) return true;
  log("The game link bridge for games under Wine is off (VESK_GAME_LINK_BRIDGE=0)");
  return false;
}

PipeCreation failed(const char* step, const std::string& path, int fd) {
  int error = errno;
  if (fd >= 0) close(fd);
  log("Creating the game link socket %s failed at %s, [%08x]", path.c_str(), step, static_cast<unsigned>(error));
  return {};
}

}  // namespace

std::string pipeAddress() { return socketDirectory() + "/" + kSocketName; }

PipeCreation createPipeEndpoint() {
  std::string directory = socketDirectory();
  if (!prepareDirectory(directory)) return {};
  std::string path = directory + "/" + kSocketName;
  sockaddr_un address = socketAddress(path);
  if (path.size() >= sizeof address.sun_path) {
    log("The game link socket path %s is too long", path.c_str());
    return {};
  }
  if (access(path.c_str(), F_OK) == 0) {
    if (isLiveSocket(path)) return {nullptr, true};
    unlink(path.c_str());  // stale: its server is gone
  }

  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("socket", path, fd);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EADDRINUSE) return failed("bind", path, fd);
    close(fd);  // another server took the name since the look above
    return {nullptr, true};
  }
  if (chmod(path.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
    PipeCreation none = failed("listen", path, fd);
    unlink(path.c_str());
    return none;
  }
  auto endpoint = std::make_unique<SocketEndpoint>(fd, path);
  if (!endpoint->valid()) {
    log("Creating the game link socket %s failed at eventfd, [%08x]", path.c_str(), static_cast<unsigned>(errno));
    return {};
  }
  // Without a bridge the game link still serves native games.
  if (bridgeWanted()) endpoint->openBridge(directory);
  return {std::move(endpoint)};
}

}  // namespace vesk
