#include "plugin/core/LogFile.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/MessageBox.h"

namespace vesk {

namespace {

constexpr int kLineCapacity = 4097;

std::atomic<LogFile*> gProcessLog{nullptr};

LogFile& currentLog() {
  static LogFile standardOutputLog(nullptr);
  LogFile* log = gProcessLog.load();
  return log ? *log : standardOutputLog;
}

}  // namespace

LogFile::LogFile(const char* path) : handle_(platform::standardOutput()) {
  if (!path) return;
  platform::OutputHandle file = platform::createOutputFile(path);
  if (platform::isValid(file)) handle_ = file;
}

LogFile::~LogFile() {
  std::lock_guard<std::mutex> guard(lock_);  // waits for a write in progress
  platform::closeOutput(handle_);
}

int formatLogPrefix(const platform::LocalTime& time, char* buffer, int capacity) {
  int length = std::snprintf(buffer, static_cast<std::size_t>(capacity), "VESK [%d:%d:%d.%d] ", time.hour,
                             time.minute, time.second, time.millisecond);
  return length < capacity ? length : capacity - 1;
}

std::int64_t LogFile::writeV(std::uint32_t level, const char* format, std::va_list args) {
  if (!platform::isValid(handle_)) return -1;

  char line[kLineCapacity];
  int length = formatLogPrefix(platform::localTimeNow(), line, kLineCapacity);

  char message[kLogMessageCapacity];
  if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';

  std::size_t messageLength = std::strlen(message);
  std::memcpy(line + length, message, messageLength);
  length += static_cast<int>(messageLength);
  line[length++] = '\r';
  line[length++] = '\n';
  line[length] = '\0';

  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!platform::writeAll(handle_, line, static_cast<std::size_t>(length))) std::puts("Write file failed");
  }
  std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
  std::fflush(stdout);

  if (level == kLogCritical) platform::showMessageBox(line, "CRITICAL VESK ERROR", platform::kBoxOk);
  return length;
}

std::int64_t LogFile::write(std::uint32_t level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::int64_t written = writeV(level, format, args);
  va_end(args);
  return written;
}

void setProcessLog(LogFile* log) { gProcessLog.store(log); }

std::int64_t log(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::int64_t written = currentLog().writeV(kLogOrdinary, format, args);
  va_end(args);
  return written;
}

std::int64_t logAt(std::uint32_t level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::int64_t written = currentLog().writeV(level, format, args);
  va_end(args);
  return written;
}

}  // namespace vesk
