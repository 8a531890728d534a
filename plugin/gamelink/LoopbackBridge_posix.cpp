#include "plugin/gamelink/LoopbackBridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/ProcessClock.h"
#include "plugin/core/LogFile.h"

namespace vesk {

namespace {

// The kernel holds connections until the listen thread accepts them, which
// it does at once; room for many, so that a game's is not turned away
// while others knock.
constexpr int kListenBacklog = 64;

// kSecretLength hexadecimal characters from the system's random source;
// empty when it gives none (there is then no bridge, never a weak secret).
std::string makeSecret() {
  unsigned char random[kSecretLength / 2];
  std::size_t have = 0;
  while (have < sizeof random) {
    ssize_t got = getrandom(random + have, sizeof random - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    have += static_cast<std::size_t>(got);
  }
  std::string secret;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char byte : random) {
    secret += kHex[byte >> 4];
    secret += kHex[byte & 15];
  }
  return secret;
}

bool sendAll(int fd, const char* bytes, std::size_t count) {
  return ::send(fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(count);
}

// Logged before the close, so that whoever sees the connection end finds its line.
void refuse(int fd, const char* reason) {
  logLimited("Refused a game link bridge connection: %s", reason);
  close(fd);
}

}  // namespace

bool sameSecret(const char* a, const char* b) {
  // Every byte is looked at; volatile keeps the compiler from stopping early.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < kSecretLength; ++i) {
    difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
  }
  return difference == 0;
}

std::unique_ptr<LoopbackBridge> LoopbackBridge::open(const std::string& directory) {
  std::string secret = makeSecret();
  if (secret.empty()) {
    log("The game link bridge got no secret from the system, [%08x]: no bridge", static_cast<unsigned>(errno));
    return nullptr;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
  address.sin_port = 0;                              // the system's choice
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, kListenBacklog) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    log("The game link bridge could not listen on 127.0.0.1, [%08x]: no bridge", static_cast<unsigned>(errno));
    if (fd >= 0) close(fd);
    return nullptr;
  }
  std::unique_ptr<LoopbackBridge> bridge(
      new LoopbackBridge(fd, ntohs(address.sin_port), directory + "/" + kBridgeFileName, std::move(secret)));
  if (!bridge->writeFile()) return nullptr;
  log("The game link also listens on 127.0.0.1:%d for games under Wine (%s)", bridge->port_, bridge->path_.c_str());
  return bridge;
}

LoopbackBridge::LoopbackBridge(int listenFd, int port, std::string path, std::string secret)
    : listenFd_(listenFd), port_(port), path_(std::move(path)), secret_(std::move(secret)) {
  pending_.reserve(kMaxPendingHandshakes);
}

LoopbackBridge::~LoopbackBridge() {
  struct stat now{};
  if (fileInode_ != 0 && lstat(path_.c_str(), &now) == 0 && now.st_dev == fileDevice_ && now.st_ino == fileInode_) {
    unlink(path_.c_str());
  }
  close(listenFd_);
  for (const Pending& pending : pending_) close(pending.fd);
}

bool LoopbackBridge::writeFile() {
  std::string temporary = path_ + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  char content[256];
  int length = std::snprintf(content, sizeof content,
                             "# The VESK game link for games under Wine: connect to 127.0.0.1 at the port,\n"
                             "# send the secret and a zero byte first.\nport=%d\nsecret=%s\n",
                             port_, secret_.c_str());
  struct stat written{};
  bool done = fd >= 0 && length > 0 && length < static_cast<int>(sizeof content) &&
              ::write(fd, content, static_cast<std::size_t>(length)) == length && fstat(fd, &written) == 0;
  int error = errno;
  if (fd >= 0) close(fd);
  if (done && rename(temporary.c_str(), path_.c_str()) == 0) {
    fileDevice_ = written.st_dev;
    fileInode_ = written.st_ino;
    return true;
  }
  if (done) error = errno;
  if (fd >= 0) unlink(temporary.c_str());
  log("The game link bridge could not write %s, [%08x]: no bridge", path_.c_str(), static_cast<unsigned>(error));
  return false;
}

void LoopbackBridge::stopListening() { shutdown(listenFd_, SHUT_RDWR); }

void LoopbackBridge::watch(std::vector<pollfd>& watched) const {
  watched.push_back({listenFd_, POLLIN, 0});
  for (const Pending& pending : pending_) watched.push_back({pending.fd, POLLIN, 0});
}

LoopbackBridge::Secret LoopbackBridge::readSecret(Pending& pending) const {
  ssize_t got =
      recv(pending.fd, pending.bytes + pending.received, sizeof pending.bytes - pending.received, MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Secret::Incomplete : Secret::Closed;
  if (got == 0) return Secret::Closed;
  pending.received += static_cast<std::size_t>(got);
  // A zero byte ends what the game presents: before the secret's length it is wrong already.
  const void* end = std::memchr(pending.bytes, '\0', pending.received);
  if (end && static_cast<const char*>(end) - pending.bytes < static_cast<std::ptrdiff_t>(kSecretLength)) {
    return Secret::Wrong;
  }
  if (pending.received < sizeof pending.bytes) return Secret::Incomplete;
  return pending.bytes[kSecretLength] == '\0' && sameSecret(pending.bytes, secret_.data()) ? Secret::Right
                                                                                          : Secret::Wrong;
}

int LoopbackBridge::settle(int fd, Secret secret, bool* linkTaken) {
  switch (secret) {
    case Secret::Incomplete:
      return -1;
    case Secret::Wrong:
      refuse(fd, "wrong secret");
      return -1;
    case Secret::Closed:
      refuse(fd, "closed before its secret");
      return -1;
    case Secret::Right:
      break;
  }
  if (*linkTaken) {
    // One game at a time, whichever way it came in.
    sendAll(fd, kBridgeBusy, sizeof kBridgeBusy);
    close(fd);
    return -1;
  }
  if (!sendAll(fd, kBridgeReady, sizeof kBridgeReady)) {
    close(fd);
    return -1;
  }
  *linkTaken = true;
  return fd;
}

int LoopbackBridge::serve(const pollfd* ready, bool gameConnected) {
  bool linkTaken = gameConnected;
  int game = -1;
  // Connections already waiting come first: their secrets may have come.
  std::size_t kept = 0;
  int now = platform::processSecond();
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    Pending& pending = pending_[i];
    Secret secret = ready[1 + i].revents ? readSecret(pending) : Secret::Incomplete;
    if (secret == Secret::Incomplete && now - pending.since > kHandshakeSeconds) {
      refuse(pending.fd, "no secret within 2 seconds");
      continue;
    }
    int settled = settle(pending.fd, secret, &linkTaken);
    if (settled >= 0) game = settled;
    if (secret == Secret::Incomplete) pending_[kept++] = pending;
  }
  pending_.resize(kept);
  if (ready[0].revents) accept(&linkTaken, &game);
  return game;
}

void LoopbackBridge::accept(bool* linkTaken, int* game) {
  // A bounded batch: the connections waiting for their secret are read
  // between batches, however many knock.
  for (std::size_t batch = 0; batch < kMaxPendingHandshakes; ++batch) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // a text goes out when written
    Pending pending{fd, platform::processSecond(), 0, {}};
    // A game sends its secret as it connects: often it is there already.
    Secret secret = readSecret(pending);
    int settled = settle(fd, secret, linkTaken);
    if (settled >= 0) *game = settled;
    if (secret != Secret::Incomplete) continue;
    if (pending_.size() == kMaxPendingHandshakes) {
      refuse(pending_.front().fd, "too many connections waiting for their secret");
      pending_.erase(pending_.begin());
    }
    pending_.push_back(pending);
  }
}

}  // namespace vesk
