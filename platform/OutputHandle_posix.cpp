/*
 * Works on POSIX file descriptors opened close-on-exec, with mode 0644. Writes loop until every
 * byte is out. isStillAt compares the device and inode of the open descriptor with those the path
 * now names.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/OutputHandle.h"

namespace vesk::platform {

OutputHandle createOutputFile(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::lseek(fd, 0, SEEK_END);
  return {fd, false};
}

OutputHandle openOutputFileAtEnd(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return {fd, false};
}

bool isStillAt(OutputHandle handle, const char* path) {
  struct stat opened{}, named{};
  if (::fstat(static_cast<int>(handle.value), &opened) != 0) return true;  // nothing better to write to
  // A link count of 0 means the open file was deleted, and a path that no longer stats means it is
  // gone.
  if (opened.st_nlink == 0 || ::stat(path, &named) != 0) return false;
  // Same device and inode means the path still names the open file; a new file moved onto the path
  // differs.
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::string absolutePath(const char* path) {
  char resolved[PATH_MAX];
  return ::realpath(path, resolved) ? std::string(resolved) : std::string(path);
}

OutputHandle standardOutput() { return {STDOUT_FILENO, true}; }

bool isValid(OutputHandle handle) { return handle.value >= 0; }

bool writeAll(OutputHandle handle, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(static_cast<int>(handle.value), bytes, count);
    // A write interrupted by a signal is retried, and a partial write advances the pointer and
    // loops for the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

void closeOutput(OutputHandle handle) {
  if (!handle.isStandardOutput && isValid(handle)) ::close(static_cast<int>(handle.value));
}

}  // namespace vesk::platform
