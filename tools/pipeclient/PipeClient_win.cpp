#include <windows.h>

#include <thread>

#include "plugin/gamelink/PipeAddress.h"
#include "tools/pipeclient/PipeClient.h"

namespace vesk::tools {

namespace {
constexpr DWORD kReceiveCapacity = 65536;
HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

bool PipeClient::connect(std::string* error) {
  close();
  std::string name = pipeAddress();
  HANDLE pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    *error = code == ERROR_PIPE_BUSY ? "the VESK game link " + name + " is busy with another client"
                                     : "no VESK plugin is listening on " + name + " (error " + std::to_string(code) + ")";
    return false;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  handle_ = reinterpret_cast<std::intptr_t>(pipe);
  return true;
}

bool PipeClient::send(const std::string& bytes) {
  DWORD written = 0;
  return isOpen() && WriteFile(toHandle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

PipeClient::Receive PipeClient::receive(std::string* bytes, std::chrono::milliseconds timeout) {
  if (!isOpen()) return Receive::Closed;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(toHandle(handle_), nullptr, 0, nullptr, &available, nullptr)) return Receive::Closed;
    if (available > 0) break;
    if (std::chrono::steady_clock::now() >= deadline) return Receive::Timeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string buffer(kReceiveCapacity, '\0');
  DWORD received = 0;
  if (!ReadFile(toHandle(handle_), buffer.data(), kReceiveCapacity, &received, nullptr)) return Receive::Closed;
  bytes->assign(buffer.data(), received);
  return Receive::Message;
}

void PipeClient::close() {
  if (isOpen()) CloseHandle(toHandle(handle_));
  handle_ = kNoHandle;
}

}  // namespace vesk::tools
