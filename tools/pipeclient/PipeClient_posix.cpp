/*
 * Unix side of PipeClient over a sequenced-packet Unix socket at pipeAddress(), so each send is
 * one record and each recv yields one whole message. receive waits in poll, then reads without
 * blocking.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugin/gamelink/PipeAddress.h"
#include "tools/pipeclient/PipeClient.h"

namespace vesk::tools {

namespace {
// With SOCK_SEQPACKET a message longer than this is cut to 65536 bytes and the rest is dropped.
constexpr std::size_t kReceiveCapacity = 65536;
}

bool PipeClient::connect(std::string* error) {
  close();
  std::string path = pipeAddress();
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path stays zero-terminated: its last byte is left from the zeroed address.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = "no VESK plugin is listening on " + path + " (" + std::strerror(errno) + ")";
    if (fd >= 0) ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool PipeClient::send(const std::string& bytes) {
  // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; a partial send
  // also counts as failure.
  return isOpen() && ::send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(bytes.size());
}

PipeClient::Receive PipeClient::receive(std::string* bytes, std::chrono::milliseconds timeout) {
  if (!isOpen()) return Receive::Closed;
  pollfd state{static_cast<int>(handle_), POLLIN, 0};
  int ready = ::poll(&state, 1, static_cast<int>(timeout.count()));
  if (ready == 0) return Receive::Timeout;
  std::string buffer(kReceiveCapacity, '\0');
  ssize_t received = recv(static_cast<int>(handle_), buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (received <= 0) return Receive::Closed;
  bytes->assign(buffer.data(), static_cast<std::size_t>(received));
  return Receive::Message;
}

void PipeClient::close() {
  if (isOpen()) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

}  // namespace vesk::tools
