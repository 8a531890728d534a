#include <windows.h>

#include "plugin/gamelink/PipeAddress.h"
#include "tools/pipeclient/PipeClient.h"

namespace vesk::tools {

namespace {

constexpr DWORD kReceiveCapacity = 65536;

HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// One overlapped operation on the pipe, signalled on the client's event:
// the pipe is opened overlapped so that a receive can wait with a time-out
// instead of polling.
class Operation {
 public:
  explicit Operation(std::intptr_t event) { overlapped_.hEvent = toHandle(event); }

  OVERLAPPED* get() { return &overlapped_; }

  // Completes the operation that the call started (started is its result):
  // waits up to timeout, then cancels it. True when it transferred its
  // bytes; error holds the system's code otherwise.
  bool finish(HANDLE pipe, BOOL started, DWORD timeoutMs, DWORD* transferred, DWORD* error) {
    if (!started && GetLastError() != ERROR_IO_PENDING) {
      *error = GetLastError();
      return false;
    }
    if (WaitForSingleObject(overlapped_.hEvent, timeoutMs) != WAIT_OBJECT_0) CancelIoEx(pipe, &overlapped_);
    // A cancelled operation still completes (possibly with its bytes): wait for that.
    if (GetOverlappedResult(pipe, &overlapped_, transferred, TRUE)) return true;
    *error = GetLastError();
    return false;
  }

 private:
  OVERLAPPED overlapped_{};
};

}  // namespace

bool PipeClient::connect(std::string* error) {
  close();
  std::string name = pipeAddress();
  HANDLE pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    *error = code == ERROR_PIPE_BUSY ? "the VESK game link " + name + " is busy with another client"
                                     : "no VESK plugin is listening on " + name + " (error " + std::to_string(code) + ")";
    return false;
  }
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!event) {
    *error = "no event for the pipe (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(pipe);
    return false;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  handle_ = reinterpret_cast<std::intptr_t>(pipe);
  event_ = reinterpret_cast<std::intptr_t>(event);
  return true;
}

bool PipeClient::send(const std::string& bytes) {
  if (!isOpen()) return false;
  Operation write(event_);
  DWORD written = 0;
  DWORD error = 0;
  BOOL started = WriteFile(toHandle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, write.get());
  return write.finish(toHandle(handle_), started, INFINITE, &written, &error) && written == bytes.size();
}

PipeClient::Receive PipeClient::receive(std::string* bytes, std::chrono::milliseconds timeout) {
  if (!isOpen()) return Receive::Closed;
  std::string buffer(kReceiveCapacity, '\0');
  Operation read(event_);
  DWORD received = 0;
  DWORD error = 0;
  BOOL started = ReadFile(toHandle(handle_), buffer.data(), kReceiveCapacity, nullptr, read.get());
  if (!read.finish(toHandle(handle_), started, static_cast<DWORD>(timeout.count()), &received, &error)) {
    return error == ERROR_OPERATION_ABORTED ? Receive::Timeout : Receive::Closed;
  }
  bytes->assign(buffer.data(), received);
  return Receive::Message;
}

void PipeClient::close() {
  if (isOpen()) {
    CloseHandle(toHandle(handle_));
    CloseHandle(toHandle(event_));
  }
  handle_ = kNoHandle;
  event_ = kNoHandle;
}

}  // namespace vesk::tools
