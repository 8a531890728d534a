#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/core/LogFile.h"
#include "plugin/gamelink/PipeAddress.h"
#include "plugin/gamelink/PipeEndpoint.h"

namespace vesk {

namespace {

constexpr const char* kSocketName = "vesk_comm_pipe";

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

// A socket file that still accepts connections belongs to a running plugin.
bool isLiveSocket(const std::string& path) {
  int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_un address = socketAddress(path);
  bool live = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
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

class UnixSocketEndpoint final : public PipeEndpoint {
 public:
  UnixSocketEndpoint(int listenFd, std::string path) : listenFd_(listenFd), path_(std::move(path)) {}

  ~UnixSocketEndpoint() override {
    disconnect();
    close(listenFd_);
    unlink(path_.c_str());
  }

  Peer poll() override {
    if (peerFd_ < 0) {
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return Peer::Waiting;
      if (!peerIsThisUser(fd)) {
        log("Refused a game link connection from another user");
        close(fd);
        return Peer::Waiting;
      }
      peerFd_ = fd;
      peerGone_ = false;
      return Peer::Connected;
    }
    // One game client at a time: the busy pipe refuses everyone else.
    for (int extra; (extra = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(extra);

    if (peerGone_) return Peer::Gone;
    pollfd state{peerFd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 &&
        (state.revents & POLLIN) == 0) {
      return Peer::Gone;
    }
    return Peer::Connected;
  }

  ReadResult read(char* buffer, std::size_t capacity) override {
    if (peerFd_ < 0) return {ReadStatus::Failed, 0};
    iovec part{buffer, capacity};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    ssize_t received = recvmsg(peerFd_, &header, MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadStatus::Nothing, 0};
      peerGone_ = true;
      return {ReadStatus::Failed, 0};
    }
    // The kernel discards the rest of a datagram that did not fit.
    if (header.msg_flags & MSG_TRUNC) return {ReadStatus::Oversized, 0};
    if (received == 0) {
      // End of stream, unless the client sent an empty message.
      if (hungUp(peerFd_)) peerGone_ = true;
      return {ReadStatus::Nothing, 0};
    }
    return {ReadStatus::Message, static_cast<std::size_t>(received)};
  }

  bool write(const char* bytes, std::size_t count, unsigned* errorCode) override {
    ssize_t sent = peerFd_ < 0 ? -1 : send(peerFd_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(count)) return true;
    *errorCode = sent < 0 ? static_cast<unsigned>(errno) : 0;
    return false;
  }

  void disconnect() override {
    if (peerFd_ >= 0) close(peerFd_);
    peerFd_ = -1;
    peerGone_ = false;
  }

 private:
  int listenFd_;
  int peerFd_ = -1;
  bool peerGone_ = false;
  std::string path_;
};

std::unique_ptr<PipeEndpoint> failed(const char* step, const std::string& path, int fd) {
  int error = errno;
  if (fd >= 0) close(fd);
  log("Creating the game link socket %s failed at %s, [%08x]", path.c_str(), step, static_cast<unsigned>(error));
  return nullptr;
}

}  // namespace

std::string pipeAddress() { return socketDirectory() + "/" + kSocketName; }

std::unique_ptr<PipeEndpoint> createPipeEndpoint() {
  std::string directory = socketDirectory();
  if (!prepareDirectory(directory)) return nullptr;
  std::string path = directory + "/" + kSocketName;
  sockaddr_un address = socketAddress(path);
  if (path.size() >= sizeof address.sun_path) {
    log("The game link socket path %s is too long", path.c_str());
    return nullptr;
  }
  if (access(path.c_str(), F_OK) == 0) {
    if (isLiveSocket(path)) {
      log("The game link socket %s is in use by another process", path.c_str());
      return nullptr;
    }
    unlink(path.c_str());  // stale: its server is gone
  }

  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("socket", path, fd);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return failed("bind", path, fd);
  if (chmod(path.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
    std::unique_ptr<PipeEndpoint> none = failed("listen", path, fd);
    unlink(path.c_str());
    return none;
  }
  return std::make_unique<UnixSocketEndpoint>(fd, path);
}

}  // namespace vesk
