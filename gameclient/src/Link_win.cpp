#include <windows.h>

#include <vector>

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

}  // namespace

std::string linkAddress() { return "\\\\.\\pipe\\vesk_comm_pipe"; }

Link::Opened openLink(const std::string& address, std::unique_ptr<Link>* link, unsigned* systemError) {
  HANDLE pipe = CreateFileA(address.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *systemError = error;
    if (error == ERROR_PIPE_BUSY) return Link::Opened::Busy;
    return error == ERROR_FILE_NOT_FOUND ? Link::Opened::NoPlugin : Link::Opened::Failed;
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
