#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gameclient/src/Link.h"

namespace vesk::gameclient {

namespace {

// Larger than any text the plugin writes, so that a message is never cut.
constexpr std::size_t kReceiveCapacity = 65536;

// The plugin listens in $XDG_RUNTIME_DIR only when that is private to this
// user; both ends must take the same decision.
bool isPrivateDirectory(const char* path) {
  struct stat info{};
  return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

int waitMs(std::chrono::milliseconds timeout) {
  return timeout.count() < 0 ? 0 : timeout.count() > INT32_MAX ? INT32_MAX : static_cast<int>(timeout.count());
}

class UnixLink final : public Link {
 public:
  UnixLink(int fd, int interruptFd) : fd_(fd), interrupt_(interruptFd), buffer_(kReceiveCapacity) {}
  ~UnixLink() override {
    close(fd_);
    close(interrupt_);
  }
  UnixLink(const UnixLink&) = delete;
  UnixLink& operator=(const UnixLink&) = delete;

  bool send(const char* bytes, std::size_t count) override {
    for (;;) {
      ssize_t sent = ::send(fd_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(count)) return true;
      if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
      // The plugin has not read what came before: wait until it has room.
      pollfd watched[] = {{fd_, POLLOUT, 0}, {interrupt_, POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0 && errno != EINTR) return false;
      if (watched[1].revents) return false;
    }
  }

  Received receive(std::chrono::milliseconds timeout, std::string_view* bytes) override {
    pollfd watched[] = {{fd_, POLLIN, 0}, {interrupt_, POLLIN, 0}};
    int ready = ::poll(watched, 2, waitMs(timeout));
    if (ready == 0) return Received::TimedOut;
    if (ready < 0) return errno == EINTR ? Received::TimedOut : Received::Gone;
    if (watched[1].revents) return Received::Interrupted;
    iovec part{buffer_.data(), buffer_.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    ssize_t received = recvmsg(fd_, &header, MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Received::TimedOut;
    // A sequenced packet socket reads 0 bytes at the end of the stream only:
    // the plugin never sends an empty message.
    if (received <= 0) return Received::Gone;
    if (header.msg_flags & MSG_TRUNC) return Received::Oversized;
    *bytes = std::string_view(buffer_.data(), static_cast<std::size_t>(received));
    return Received::Message;
  }

  bool hungUp() override {
    pollfd state{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&state, 1, 0) <= 0) return false;
    // What the plugin sent before it closed is still to be read: the reader
    // then finds the end itself.
    if (state.revents & POLLIN) return false;
    return (state.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
  }

  bool hangsUpWithin(std::chrono::milliseconds timeout) override {
    pollfd watched[] = {{fd_, POLLRDHUP, 0}, {interrupt_, POLLIN, 0}};
    return ::poll(watched, 2, waitMs(timeout)) > 0 && watched[0].revents != 0;
  }

  void interrupt() override {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(interrupt_, &one, sizeof one);
    (void)ignored;  // a full counter is still set
  }

 private:
  int fd_;
  int interrupt_;  // an eventfd: readable once interrupted
  std::vector<char> buffer_;
};

}  // namespace

LinkAddress linkAddress() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string directory = runtime && *runtime && isPrivateDirectory(runtime)
                              ? std::string(runtime)
                              : "/tmp/vesk-" + std::to_string(getuid());
  std::string socket = directory + "/vesk_comm_pipe";
  return {socket, false, {}, socket};
}

Link::Opened openLink(const LinkAddress& where, std::unique_ptr<Link>* link, unsigned* systemError) {
  const std::string& address = where.pipe;
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  if (address.size() >= sizeof target.sun_path) {
    *systemError = ENAMETOOLONG;
    return Link::Opened::Failed;
  }
  std::memcpy(target.sun_path, address.c_str(), address.size() + 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *systemError = static_cast<unsigned>(errno);
    return Link::Opened::Failed;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    int error = errno;
    close(fd);
    *systemError = static_cast<unsigned>(error);
    // No socket file, or one that nobody serves any more.
    bool absent = error == ENOENT || error == ECONNREFUSED || error == ENOTDIR;
    return absent ? Link::Opened::NoPlugin : Link::Opened::Failed;
  }
  int interruptFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (interruptFd < 0) {
    *systemError = static_cast<unsigned>(errno);
    close(fd);
    return Link::Opened::Failed;
  }
  *link = std::make_unique<UnixLink>(fd, interruptFd);
  return Link::Opened::Yes;
}

}  // namespace vesk::gameclient
