#include <windows.h>

#include "plugin/core/LogFile.h"
#include "plugin/gamelink/PipeAddress.h"
#include "plugin/gamelink/PipeEndpoint.h"
#include "plugin/gamelink/SEC_win.h"

namespace vesk {

namespace {

constexpr const char* kPipeName = "\\\\.\\pipe\\vesk_comm_pipe";
// The first instance of its name: while another server (another voice
// client's plugin, also an older one) has an instance, creation fails
// instead of serving instances beside it, of which the game would reach
// whichever answers.
constexpr DWORD kOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;  // 0x40080003
// Blocking-wait mode: overlapped operations complete through their events.
// The no-wait mode is a compatibility mode that must not be combined with
// them; a game client sees no difference.
constexpr DWORD kPipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;  // 6
constexpr DWORD kMaxInstances = 5;
constexpr DWORD kBufferSize = 10240;
constexpr DWORD kDefaultTimeoutMs = 1000;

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
  void set() { SetEvent(handle_); }
  void clear() { ResetEvent(handle_); }
  bool isSet() const { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

// One overlapped operation on the pipe; the system writes into it until the
// operation completes, also after a cancellation.
struct Operation {
  Operation() { overlapped.hEvent = done.get(); }
  OVERLAPPED overlapped{};
  Event done;
  bool pending = false;
};

class NamedPipeEndpoint final : public PipeEndpoint {
 public:
  explicit NamedPipeEndpoint(HANDLE pipe) : pipe_(pipe) {}

  ~NamedPipeEndpoint() override {
    // Pending operations end before the handle closes and their structures go.
    cancel(connect_);
    cancel(read_);
    cancel(write_);
    DisconnectNamedPipe(pipe_);
    CloseHandle(pipe_);
  }

  bool valid() const {
    return connect_.done.valid() && read_.done.valid() && write_.done.valid() && interrupted_.valid() &&
           writesAborted_.valid();
  }

  Client waitForClient() override {
    for (;;) {
      if (!connect_.pending) {
        if (ConnectNamedPipe(pipe_, &connect_.overlapped)) return Client::Connected;
        switch (GetLastError()) {
          case ERROR_PIPE_CONNECTED:  // it came before the call
            return Client::Connected;
          case ERROR_NO_DATA:  // it came and went before the call
            DisconnectNamedPipe(pipe_);
            continue;
          case ERROR_IO_PENDING:
            connect_.pending = true;
            break;
          default:
            return Client::Failed;
        }
      }
      switch (await(connect_, nullptr, INFINITE)) {
        case Woken::Completed:
          break;
        case Woken::Interrupted:
          return Client::Interrupted;
        default:
          return Client::Failed;
      }
      connect_.pending = false;
      DWORD ignored = 0;
      if (GetOverlappedResult(pipe_, &connect_.overlapped, &ignored, FALSE)) return Client::Connected;
      DisconnectNamedPipe(pipe_);
      return Client::Failed;
    }
  }

  ReadResult read(std::chrono::milliseconds timeout) override {
    if (!read_.pending) {
      if (ReadFile(pipe_, buffer_, kPipeMessageCapacity, nullptr, &read_.overlapped)) return completedRead();
      DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) return failedRead(error);
      read_.pending = true;
    }
    switch (await(read_, nullptr, static_cast<DWORD>(timeout.count()))) {
      case Woken::Completed:
        read_.pending = false;
        return completedRead();
      case Woken::TimedOut:
        return {ReadStatus::TimedOut, nullptr, 0};
      case Woken::Interrupted:
        return {ReadStatus::Interrupted, nullptr, 0};
      default:
        return {ReadStatus::Failed, nullptr, 0};
    }
  }

  WriteStatus write(const char* bytes, std::size_t count, unsigned* errorCode) override {
    if (writesAborted_.isSet()) return WriteStatus::Aborted;
    pendingCount_ = static_cast<DWORD>(count);
    if (WriteFile(pipe_, bytes, pendingCount_, nullptr, &write_.overlapped)) return completedWrite(errorCode, false);
    *errorCode = GetLastError();
    if (*errorCode != ERROR_IO_PENDING) return WriteStatus::Failed;
    write_.pending = true;
    return WriteStatus::Stalled;
  }

  WriteStatus finishWrite(unsigned* errorCode) override {
    Woken woken = await(write_, &writesAborted_, INFINITE);
    if (woken != Woken::Completed) CancelIoEx(pipe_, &write_.overlapped);
    write_.pending = false;
    return completedWrite(errorCode, woken != Woken::Completed);
  }

  void abortWrites() override { writesAborted_.set(); }

  void disconnect() override {
    cancel(read_);
    DisconnectNamedPipe(pipe_);
    writesAborted_.clear();
  }

  void interrupt() override { interrupted_.set(); }

 private:
  enum class Woken { Completed, TimedOut, Interrupted, Failed };

  // Waits for the operation to complete, the interruption, or also (when
  // given) to be set, which counts as an interruption.
  Woken await(Operation& operation, const Event* also, DWORD timeoutMs) {
    HANDLE events[] = {operation.done.get(), interrupted_.get(), also ? also->get() : nullptr};
    DWORD woken = WaitForMultipleObjects(also ? 3 : 2, events, FALSE, timeoutMs);
    if (woken == WAIT_OBJECT_0) return Woken::Completed;
    if (woken == WAIT_TIMEOUT) return Woken::TimedOut;
    if (woken == WAIT_OBJECT_0 + 1 || woken == WAIT_OBJECT_0 + 2) return Woken::Interrupted;
    return Woken::Failed;
  }

  void cancel(Operation& operation) {
    if (!operation.pending) return;
    CancelIoEx(pipe_, &operation.overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(pipe_, &operation.overlapped, &ignored, TRUE);
    operation.pending = false;
  }

  ReadResult completedRead() {
    DWORD received = 0;
    if (GetOverlappedResult(pipe_, &read_.overlapped, &received, FALSE)) {
      return {received > 0 ? ReadStatus::Message : ReadStatus::Nothing, buffer_, received};
    }
    return failedRead(GetLastError());
  }

  ReadResult failedRead(DWORD error) {
    switch (error) {
      case ERROR_MORE_DATA:
        return dropRestOfMessage();
      case ERROR_BROKEN_PIPE:
      case ERROR_PIPE_NOT_CONNECTED:
      case ERROR_NO_DATA:
        return {ReadStatus::Gone, nullptr, 0};
      default:
        return {ReadStatus::Failed, nullptr, 0};
    }
  }

  // Reads the rest of an oversized message so that it is never read as a
  // text of its own. The client is writing it at this moment.
  ReadResult dropRestOfMessage() {
    for (;;) {
      BOOL done = ReadFile(pipe_, buffer_, kPipeMessageCapacity, nullptr, &read_.overlapped);
      if (!done && GetLastError() == ERROR_IO_PENDING) {
        read_.pending = true;
        if (await(read_, nullptr, INFINITE) != Woken::Completed) return {ReadStatus::Interrupted, nullptr, 0};
        read_.pending = false;
        DWORD ignored = 0;
        done = GetOverlappedResult(pipe_, &read_.overlapped, &ignored, FALSE);
      }
      if (done) return {ReadStatus::Oversized, nullptr, 0};
      DWORD error = GetLastError();
      if (error != ERROR_MORE_DATA) return failedRead(error);
    }
  }

  // The write has completed, possibly after a cancellation (aborted).
  WriteStatus completedWrite(unsigned* errorCode, bool aborted) {
    DWORD written = 0;
    if (GetOverlappedResult(pipe_, &write_.overlapped, &written, TRUE)) {
      if (written == pendingCount_) return WriteStatus::Written;
      *errorCode = 0;
      return WriteStatus::Failed;
    }
    *errorCode = GetLastError();
    return aborted ? WriteStatus::Aborted : WriteStatus::Failed;
  }

  HANDLE pipe_;
  char buffer_[kPipeMessageCapacity + 1];
  Operation connect_;  // listen thread
  Operation read_;     // listen thread
  Operation write_;    // the writing thread
  DWORD pendingCount_ = 0;
  Event interrupted_;
  Event writesAborted_;
};

// Whether a server has instances of the name: one free for a client, or
// all of them busy.
bool pipeExists() {
  if (WaitNamedPipeA(kPipeName, 1)) return true;
  return GetLastError() == ERROR_SEM_TIMEOUT;
}

}  // namespace

std::string pipeAddress() { return kPipeName; }

PipeCreation createPipeEndpoint() {
  SEC security;
  SECURITY_ATTRIBUTES attributes{};
  // Without its access list the pipe would be open to other users: no pipe then.
  if (!security.BuildSecurityAttributes(&attributes)) return {};

  // Looked for first: a system that ignores the first-instance flag (Wine
  // does) would create an instance beside the other server's.
  if (pipeExists()) return {nullptr, true};
  HANDLE pipe = CreateNamedPipeA(kPipeName, kOpenMode, kPipeMode, kMaxInstances, kBufferSize, kBufferSize,
                                 kDefaultTimeoutMs, &attributes);
  if (pipe == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Access denied: an instance of the name exists; busy: all of them do.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) return {nullptr, true};
    log("CreateNamedPipeA() failed, [%08x]", static_cast<unsigned>(error));
    return {};
  }
  auto endpoint = std::make_unique<NamedPipeEndpoint>(pipe);
  if (!endpoint->valid()) {
    log("CreateEventA() failed, [%08x]", static_cast<unsigned>(GetLastError()));
    return {};
  }
  return {std::move(endpoint)};
}

}  // namespace vesk
