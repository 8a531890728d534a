#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk::platform {

// A write-only OS file handle: a log file or the process's standard output.
// The value is a HANDLE on Windows and a file descriptor elsewhere.
struct OutputHandle {
  std::intptr_t value;
  bool isStandardOutput;
};

// Creates (or truncates) the file for writing, readable by other processes
// while open, and places the write position at its end. Returns
// {kInvalidHandle, false} when the file cannot be created.
OutputHandle createOutputFile(const char* path);

// Opens the file at path for writing at its end, creating it when it is
// missing and keeping what it holds. {kInvalidHandle, false} on failure.
OutputHandle openOutputFileAtEnd(const char* path);

// Whether the file the handle writes is still the one at path: false once
// it was deleted or replaced while open. (Windows refuses to delete a file
// opened without delete sharing, so there it always is.)
bool isStillAt(OutputHandle handle, const char* path);

// The path of an existing file from the root on, so that it names the same
// file after the process changes its working directory; the path as given
// when the system cannot tell.
std::string absolutePath(const char* path);

// The process's standard output.
OutputHandle standardOutput();

bool isValid(OutputHandle handle);

// Writes all bytes; false when the system reports a failure.
bool writeAll(OutputHandle handle, const char* bytes, std::size_t count);

// Closes a file handle. The process's standard output is left open: it
// belongs to the host process.
void closeOutput(OutputHandle handle);

}  // namespace vesk::platform
