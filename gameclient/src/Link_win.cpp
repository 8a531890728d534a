// Winsock's header comes before windows.h, which would pull in the old one.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "gameclient/src/Bridge.h"
#include "gameclient/src/Link.h"

namespace vesk::gameclient {

namespace {

// Larger than any text the plugin writes, so that a message is never cut.
constexpr DWORD kReceiveCapacity = 65536;

DWORD waitMs(std::chrono::milliseconds timeout) {
  return timeout.count() < 0 ? 0 : timeout.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(timeout.count());
}

bool isGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

constexpr const char* kPipeName = "\\\\.\\pipe\\vesk_comm_pipe";
// The bridge file is a few lines; anything longer is not one.
constexpr DWORD kBridgeFileLimit = 4096;
// How long the plugin may take to answer the secret: it does at once, so a
// listener that keeps quiet is not the plugin.
constexpr auto kHandshakeTime = std::chrono::milliseconds(2000);

// A manual-reset event, as overlapped operations need.
class Event {
 public:
  Event() : handle_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() {
    if (handle_) CloseHandle(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

// The pipe is opened overlapped so that a receive waits with a time-out and
// every wait ends when the link is interrupted.
class PipeLink final : public Link {
 public:
  explicit PipeLink(HANDLE pipe) : pipe_(pipe), buffer_(kReceiveCapacity) {}
  ~PipeLink() override { CloseHandle(pipe_); }
  PipeLink(const PipeLink&) = delete;
  PipeLink& operator=(const PipeLink&) = delete;

  bool valid() const { return readDone_.valid() && writeDone_.valid() && interrupted_.valid(); }

  bool send(const char* bytes, std::size_t count) override {
    OVERLAPPED write{};
    write.hEvent = writeDone_.get();
    DWORD written = 0;
    if (!WriteFile(pipe_, bytes, static_cast<DWORD>(count), nullptr, &write) && GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    if (!finish(write, INFINITE, &written)) return false;
    return written == count;
  }

  Received receive(std::chrono::milliseconds timeout, std::string_view* bytes) override {
    OVERLAPPED read{};
    read.hEvent = readDone_.get();
    DWORD received = 0;
    bool done = ReadFile(pipe_, buffer_.data(), kReceiveCapacity, nullptr, &read) || GetLastError() == ERROR_IO_PENDING;
    if (done) done = finish(read, waitMs(timeout), &received);
    if (done) {
      *bytes = std::string_view(buffer_.data(), received);
      return Received::Message;
    }
    DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA) return dropRest();
    if (error == ERROR_OPERATION_ABORTED) {
      return WaitForSingleObject(interrupted_.get(), 0) == WAIT_OBJECT_0 ? Received::Interrupted : Received::TimedOut;
    }
    return Received::Gone;
  }

  bool hungUp() override {
    DWORD available = 0;
    return !PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) && isGone(GetLastError());
  }

  bool hangsUpWithin(std::chrono::milliseconds) override { return false; }

  void interrupt() override { SetEvent(interrupted_.get()); }

 private:
  // Waits for the operation (started, or pending) up to timeoutMs or the
  // interruption, cancelling it then. A cancelled operation still
  // completes, possibly with its bytes: that is waited for. False with the
  // system's error as the last error when it did not complete.
  bool finish(OVERLAPPED& operation, DWORD timeoutMs, DWORD* transferred) {
    HANDLE events[] = {operation.hEvent, interrupted_.get()};
    if (WaitForMultipleObjects(2, events, FALSE, timeoutMs) != WAIT_OBJECT_0) CancelIoEx(pipe_, &operation);
    return GetOverlappedResult(pipe_, &operation, transferred, TRUE);
  }

  // Reads the rest of an oversized message so that it is never taken for a
  // message of its own.
  Received dropRest() {
    for (;;) {
      OVERLAPPED read{};
      read.hEvent = readDone_.get();
      DWORD ignored = 0;
      bool done = ReadFile(pipe_, buffer_.data(), kReceiveCapacity, nullptr, &read) || GetLastError() == ERROR_IO_PENDING;
      if (done && finish(read, INFINITE, &ignored)) return Received::Oversized;
      if (GetLastError() != ERROR_MORE_DATA) return isGone(GetLastError()) ? Received::Gone : Received::Interrupted;
    }
  }

  HANDLE pipe_;
  std::vector<char> buffer_;
  Event readDone_;
  Event writeDone_;
  Event interrupted_;
};

// A native Linux plugin's loopback bridge, reached from under Wine: a TCP
// socket driven by overlapped operations like the pipe, its byte stream
// split into the plugin's texts at their zero bytes.
class BridgeLink final : public Link {
 public:
  // Takes the socket, and the Winsock start-up that its end balances.
  explicit BridgeLink(SOCKET socket) : socket_(socket), messages_(kReceiveCapacity) {}
  ~BridgeLink() override {
    closesocket(socket_);
    WSACleanup();
  }
  BridgeLink(const BridgeLink&) = delete;
  BridgeLink& operator=(const BridgeLink&) = delete;

  bool valid() const { return readDone_.valid() && writeDone_.valid() && interrupted_.valid(); }

  // On the stream a message ends at its zero byte: one is added to bytes
  // that have none at their end (the library's texts have).
  bool send(const char* bytes, std::size_t count) override {
    if (count == 0 || bytes[count - 1] != '\0') {
      ended_.assign(bytes, count).push_back('\0');
      bytes = ended_.data();
      count = ended_.size();
    }
    while (count > 0) {
      WSABUF part{static_cast<ULONG>(count), const_cast<char*>(bytes)};
      OVERLAPPED write{};
      write.hEvent = writeDone_.get();
      DWORD sent = 0;
      if (WSASend(socket_, &part, 1, nullptr, 0, &write, nullptr) != 0 && WSAGetLastError() != WSA_IO_PENDING) {
        return false;
      }
      if (!finish(write, INFINITE, &sent) || sent == 0) return false;
      bytes += sent;
      count -= sent;
    }
    return true;
  }

  Received receive(std::chrono::milliseconds timeout, std::string_view* bytes) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (bool waited = false;; waited = true) {
      switch (messages_.next(bytes)) {
        case StreamSplitter::Next::Message:
          return Received::Message;
        case StreamSplitter::Next::Oversized:
          return Received::Oversized;
        case StreamSplitter::Next::NeedMore:
          break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (waited && left.count() <= 0) return Received::TimedOut;
      WSABUF part{static_cast<ULONG>(messages_.spaceLeft()), messages_.space()};
      OVERLAPPED read{};
      read.hEvent = readDone_.get();
      DWORD flags = 0;
      DWORD received = 0;
      bool done = WSARecv(socket_, &part, 1, nullptr, &flags, &read, nullptr) == 0 ||
                  WSAGetLastError() == WSA_IO_PENDING;
      if (done) done = finish(read, waitMs(left), &received);
      if (done) {
        // A stream ends with a read of nothing.
        if (received == 0) return Received::Gone;
        messages_.added(received);
        continue;
      }
      if (WSAGetLastError() == WSA_OPERATION_ABORTED) {
        return WaitForSingleObject(interrupted_.get(), 0) == WAIT_OBJECT_0 ? Received::Interrupted
                                                                           : Received::TimedOut;
      }
      return Received::Gone;
    }
  }

  bool hungUp() override {
    // The plugin's end is closed once nothing is left to read but the end
    // of the stream; what it sent before is still read first.
    WSAPOLLFD state{socket_, POLLRDNORM, 0};
    if (WSAPoll(&state, 1, 0) != 1) return false;
    if (state.revents & POLLRDNORM) return false;
    return (state.revents & (POLLHUP | POLLERR)) != 0;
  }

  bool hangsUpWithin(std::chrono::milliseconds) override { return false; }

  void interrupt() override { SetEvent(interrupted_.get()); }

 private:
  // As the pipe's: waits up to timeoutMs or the interruption, cancelling
  // then, and takes what the operation did even when cancelled.
  bool finish(OVERLAPPED& operation, DWORD timeoutMs, DWORD* transferred) {
    HANDLE events[] = {operation.hEvent, interrupted_.get()};
    if (WaitForMultipleObjects(2, events, FALSE, timeoutMs) != WAIT_OBJECT_0) {
      CancelIoEx(reinterpret_cast<HANDLE>(socket_), &operation);
    }
    DWORD flags = 0;
    return WSAGetOverlappedResult(socket_, &operation, transferred, TRUE, &flags);
  }

  SOCKET socket_;
  std::string ended_;        // the sending thread's
  StreamSplitter messages_;  // the receiving thread's
  Event readDone_;
  Event writeDone_;
  Event interrupted_;
};

// Whether this Windows program runs under Wine, as a game under Proton does.
bool underWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The path under which this process reaches a Unix path, by Wine's own
// mapping (Z:\ by default, \\?\unix\ when no drive maps it); empty when
// there is none.
std::wstring reachableFromWine(const std::string& unixPath) {
  using ToDos = WCHAR*(CDECL*)(const char*);
  auto toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
  WCHAR* converted = toDos ? toDos(unixPath.c_str()) : nullptr;
  if (!converted) return {};
  std::wstring path(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return path;
}

// Reads the bridge file; Yes with its port and secret.
Link::Opened readBridgeFile(const std::string& unixPath, BridgeFile* file, unsigned* systemError) {
  std::wstring path = reachableFromWine(unixPath);
  if (path.empty()) return Link::Opened::BridgeMissing;
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *systemError = error;
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return missing ? Link::Opened::BridgeMissing : Link::Opened::BridgeUnreadable;
  }
  std::vector<char> text(kBridgeFileLimit);
  DWORD length = 0;
  for (DWORD got = 1; got > 0 && length < kBridgeFileLimit;) {
    if (!ReadFile(handle, text.data() + length, kBridgeFileLimit - length, &got, nullptr)) {
      *systemError = GetLastError();
      CloseHandle(handle);
      return Link::Opened::BridgeUnreadable;
    }
    length += got;
  }
  CloseHandle(handle);
  if (length == kBridgeFileLimit || !parseBridgeFile(std::string_view(text.data(), length), file)) {
    return Link::Opened::BridgeUnreadable;
  }
  return Link::Opened::Yes;
}

// Connects to the bridge the file names and presents its secret.
Link::Opened openBridge(const std::string& unixPath, std::unique_ptr<Link>* link, unsigned* systemError) {
  BridgeFile file;
  Link::Opened read = readBridgeFile(unixPath, &file, systemError);
  if (read != Link::Opened::Yes) return read;

  WSADATA winsock;
  if (int error = WSAStartup(MAKEWORD(2, 2), &winsock)) {
    *systemError = static_cast<unsigned>(error);
    return Link::Opened::Failed;
  }
  SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    *systemError = static_cast<unsigned>(WSAGetLastError());
    WSACleanup();
    return Link::Opened::Failed;
  }
  auto bridge = std::make_unique<BridgeLink>(socket);  // closes the socket from here on
  sockaddr_in plugin{};
  plugin.sin_family = AF_INET;
  plugin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  plugin.sin_port = htons(static_cast<u_short>(file.port));
  if (connect(socket, reinterpret_cast<sockaddr*>(&plugin), sizeof plugin) != 0) {
    int error = WSAGetLastError();
    *systemError = static_cast<unsigned>(error);
    // Nobody listens there any more: the plugin that wrote the file is gone.
    return error == WSAECONNREFUSED ? Link::Opened::BridgeStale : Link::Opened::Failed;
  }
  BOOL on = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  if (!bridge->valid()) {
    *systemError = GetLastError();
    return Link::Opened::Failed;
  }

  std::string secret = file.secret;
  secret.push_back('\0');
  std::string_view answer;
  if (!bridge->send(secret.data(), secret.size()) ||
      bridge->receive(kHandshakeTime, &answer) != Link::Received::Message) {
    // Closed, or silent: what listens there does not take this secret.
    return Link::Opened::BridgeStale;
  }
  if (answer == std::string_view(kBridgeBusy, sizeof kBridgeBusy)) return Link::Opened::Busy;
  if (answer != std::string_view(kBridgeReady, sizeof kBridgeReady)) return Link::Opened::BridgeStale;
  *link = std::move(bridge);
  return Link::Opened::Yes;
}

}  // namespace

LinkAddress linkAddress() {
  LinkAddress address{kPipeName, false, {}, kPipeName};
  if (!underWine()) return address;
  address.bridge = true;
  // The native plugin's folder as this process's environment names it: the
  // same as the voice client's when both run in one session.
  char runtime[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("XDG_RUNTIME_DIR", runtime, sizeof runtime);
  if (length > 0 && length < sizeof runtime) {
    address.bridgeFile = std::string(runtime) + "/" + kBridgeFileName;
    address.shown += " or, under Wine, the bridge in " + address.bridgeFile;
  } else {
    address.shown += " (under Wine without XDG_RUNTIME_DIR: no bridge file to read)";
  }
  return address;
}

Link::Opened openLink(const LinkAddress& address, std::unique_ptr<Link>* link, unsigned* systemError) {
  HANDLE pipe = CreateFileA(address.pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *systemError = error;
    if (error == ERROR_PIPE_BUSY) return Link::Opened::Busy;
    if (error != ERROR_FILE_NOT_FOUND) return Link::Opened::Failed;
    // No plugin serves the pipe: under Wine, a native one may serve the bridge.
    if (!address.bridge) return Link::Opened::NoPlugin;
    if (address.bridgeFile.empty()) return Link::Opened::BridgeMissing;
    return openBridge(address.bridgeFile, link, systemError);
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
    *systemError = GetLastError();
    CloseHandle(pipe);
    return Link::Opened::Failed;
  }
  auto opened = std::make_unique<PipeLink>(pipe);
  if (!opened->valid()) {
    *systemError = GetLastError();
    return Link::Opened::Failed;
  }
  *link = std::move(opened);
  return Link::Opened::Yes;
}

}  // namespace vesk::gameclient
