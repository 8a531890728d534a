/*
 * Works on Win32 file HANDLEs stored in the intptr_t. Files are opened with read sharing only, so
 * isStillAt can always answer true.
 */
#include <windows.h>

#include "platform/OutputHandle.h"

namespace vesk::platform {

namespace {
HANDLE toHandle(OutputHandle h) { return reinterpret_cast<HANDLE>(h.value); }
}  // namespace

OutputHandle createOutputFile(const char* path) {
  // CREATE_ALWAYS truncates an existing file, and FILE_SHARE_READ lets other processes read the
  // log while it is open but not delete it.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) SetFilePointer(file, 0, nullptr, FILE_END);
  return {reinterpret_cast<std::intptr_t>(file), false};
}

OutputHandle openOutputFileAtEnd(const char* path) {
  // OPEN_ALWAYS keeps the existing content; there is no append mode, so the pointer is moved to
  // the end once and later writes go after what the file held.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) SetFilePointer(file, 0, nullptr, FILE_END);
  return {reinterpret_cast<std::intptr_t>(file), false};
}

// The file is open without delete sharing: nobody can delete or replace it.
bool isStillAt(OutputHandle, const char*) { return true; }

std::string absolutePath(const char* path) {
  char resolved[MAX_PATH];
  DWORD length = GetFullPathNameA(path, MAX_PATH, resolved, nullptr);
  // A result of 0 means failure, and one of MAX_PATH or more means the buffer was too small; both
  // keep the path as given.
  return length > 0 && length < MAX_PATH ? std::string(resolved, length) : std::string(path);
}

OutputHandle standardOutput() {
  return {reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)), true};
}

bool isValid(OutputHandle handle) { return toHandle(handle) != INVALID_HANDLE_VALUE; }

bool writeAll(OutputHandle handle, const char* bytes, std::size_t count) {
  DWORD written = 0;
  // One WriteFile call; a short write counts as failure.
  return WriteFile(toHandle(handle), bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
}

void closeOutput(OutputHandle handle) {
  if (!handle.isStandardOutput && isValid(handle)) CloseHandle(toHandle(handle));
}

}  // namespace vesk::platform
