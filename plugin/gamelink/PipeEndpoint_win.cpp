#include <windows.h>

#include "plugin/core/LogFile.h"
#include "plugin/gamelink/PipeAddress.h"
#include "plugin/gamelink/PipeEndpoint.h"
#include "plugin/gamelink/SEC_win.h"

namespace vesk {

namespace {

constexpr const char* kPipeName = "\\\\.\\pipe\\vesk_comm_pipe";
constexpr DWORD kOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;          // 0x40000003
constexpr DWORD kPipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT;  // 7
constexpr DWORD kMaxInstances = 5;
constexpr DWORD kBufferSize = 10240;
constexpr DWORD kDefaultTimeoutMs = 1000;

// Every call on the pipe is made without an overlapped structure: the pipe's
// no-wait mode makes each one return at once.
class NamedPipeEndpoint final : public PipeEndpoint {
 public:
  explicit NamedPipeEndpoint(HANDLE pipe) : pipe_(pipe) {}
  ~NamedPipeEndpoint() override {
    DisconnectNamedPipe(pipe_);
    CloseHandle(pipe_);
  }

  Peer poll() override {
    if (ConnectNamedPipe(pipe_, nullptr)) return Peer::Waiting;  // freshly disconnected, listening again
    switch (GetLastError()) {
      case ERROR_PIPE_CONNECTED:
        return Peer::Connected;
      case ERROR_NO_DATA:
        return Peer::Gone;  // the client closed its end
      default:
        return Peer::Waiting;
    }
  }

  ReadResult read(char* buffer, std::size_t capacity) override {
    DWORD received = 0;
    if (ReadFile(pipe_, buffer, static_cast<DWORD>(capacity), &received, nullptr)) {
      return {received > 0 ? ReadStatus::Message : ReadStatus::Nothing, received};
    }
    DWORD error = GetLastError();
    if (error == ERROR_NO_DATA) return {ReadStatus::Nothing, 0};
    if (error != ERROR_MORE_DATA) return {ReadStatus::Failed, 0};
    // Drain the rest of the message so that it is never read as a text of its own.
    while (!ReadFile(pipe_, buffer, static_cast<DWORD>(capacity), &received, nullptr) &&
           GetLastError() == ERROR_MORE_DATA) {
    }
    return {ReadStatus::Oversized, 0};
  }

  bool write(const char* bytes, std::size_t count, unsigned* errorCode) override {
    DWORD written = 0;
    if (WriteFile(pipe_, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count) return true;
    *errorCode = GetLastError();
    return false;
  }

  void disconnect() override { DisconnectNamedPipe(pipe_); }

 private:
  HANDLE pipe_;
};

}  // namespace

std::string pipeAddress() { return kPipeName; }

std::unique_ptr<PipeEndpoint> createPipeEndpoint() {
  SEC security;
  SECURITY_ATTRIBUTES attributes{};
  // Without its access list the pipe would be open to other users: no pipe then.
  if (!security.BuildSecurityAttributes(&attributes)) return nullptr;

  HANDLE pipe = CreateNamedPipeA(kPipeName, kOpenMode, kPipeMode, kMaxInstances, kBufferSize, kBufferSize,
                                 kDefaultTimeoutMs, &attributes);
  if (pipe == INVALID_HANDLE_VALUE) {
    log("CreateNamedPipeA() failed, [%08x]", static_cast<unsigned>(GetLastError()));
    return nullptr;
  }
  return std::make_unique<NamedPipeEndpoint>(pipe);
}

}  // namespace vesk
