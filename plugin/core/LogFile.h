#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>

#include "platform/LocalTime.h"
#include "platform/OutputHandle.h"

namespace vesk {

// Log levels; no other bit of a level is examined.
constexpr std::uint32_t kLogOrdinary = 0x10000001;
constexpr std::uint32_t kLogChannelNull = 1;
constexpr std::uint32_t kLogCritical = 0xF0000001;  // also shown in a message box

constexpr const char* kLogFileName = "vesk.log";
constexpr int kLogMessageCapacity = 1024;  // a message keeps at most 1023 characters

// The plugin's one log: a file rewritten at every start, a copy of every
// line on standard output, and a message box for critical lines. Any thread
// may write; the lock covers only the write to the file, so lines never
// interleave inside the file.
class LogFile {
 public:
  // Creates or truncates the file at path; without a path, or when the file
  // cannot be created, lines go to standard output only.
  explicit LogFile(const char* path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes one line "VESK [h:m:s.ms] message\r\n". Returns the bytes of the
  // line, or -1 when the log has no usable handle.
  std::int64_t write(std::uint32_t level, const char* format, ...) __attribute__((format(gnu_printf, 3, 4)));
  std::int64_t writeV(std::uint32_t level, const char* format, std::va_list args);

 private:
  platform::OutputHandle handle_;
  std::mutex lock_;
};

// The line prefix "VESK [%d:%d:%d.%d] " for the given time; returns its length.
int formatLogPrefix(const platform::LocalTime& time, char* buffer, int capacity);

// The process-wide log, set by ts3plugin_init and cleared by
// ts3plugin_shutdown once every thread of the plugin has stopped.
void setProcessLog(LogFile* log);

// Write through the process-wide log; before there is one (or after it is
// gone) lines go to standard output.
std::int64_t log(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::int64_t logAt(std::uint32_t level, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

}  // namespace vesk
