#pragma once

#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/LocalTime.h"
#include "plugin/core/LogLimiter.h"

// The log's printf-style checks. GCC and MinGW name the C99 formatting the
// plugin uses (%zu, %lld on Windows too) gnu_printf; clang knows only printf,
// which checks the same conversions.
#if defined(__clang__)
#define VESK_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define VESK_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#endif

namespace vesk {

// Log levels; no other bit of a level is examined.
constexpr std::uint32_t kLogOrdinary = 0x10000001;
constexpr std::uint32_t kLogChannelNull = 1;
constexpr std::uint32_t kLogCritical = 0xF0000001;  // also shown in a message box

constexpr const char* kLogFileName = "vesk.log";
constexpr int kLogMessageCapacity = 1024;  // a message keeps at most 1023 characters
// Lines waiting for the writer: seconds of every speaker's lines, so that
// only a disk stalled for that long loses any.
constexpr std::size_t kLogQueueCapacity = 256 * 1024;

// Where the log's writer thread puts the lines: the file, and a copy on
// standard output. Called by one thread at a time (the log's writer
// thread), with whole lines.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // False when the system refused the write.
  virtual bool writeFile(const char* bytes, std::size_t count) = 0;
  virtual void writeStandardOutput(const char* bytes, std::size_t count) = 0;
};

// The plugin's one log: a file rewritten at every start, a copy of every
// line on standard output, and a message box for critical lines.
//
// Any thread may write, and no writer waits for the disk: the line is
// formatted and time-stamped on the caller's thread and queued for the
// log's own writer thread, which writes the queue out in arrival order. A
// full queue (a stalled disk) drops the line and counts it; once the writer
// makes room again, one line "N log lines dropped" stands where they were.
// The lock guards the queue only and is the innermost lock of the plugin.
class LogFile {
 public:
  // Creates or truncates the file at path; without a path, or when the file
  // cannot be created, lines go to standard output only.
  explicit LogFile(const char* path);
  // Writes to the given output through a queue of the given bytes (tests).
  LogFile(std::unique_ptr<LogOutput> output, std::size_t queueCapacity);
  // Reports what the limit still holds back, writes out every queued line,
  // then closes the file. No thread may write meanwhile.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Queues one line "VESK [h:m:s.ms] message\r\n". Returns the bytes of the
  // line, 0 when a full queue dropped it, or -1 when the log has no usable
  // handle.
  std::int64_t write(std::uint32_t level, const char* format, ...) VESK_PRINTF_FORMAT(3, 4);
  std::int64_t writeV(std::uint32_t level, const char* format, std::va_list args);
  // A line that other users' input causes: written only while its kind,
  // the format text, is within its budget (LogLimiter); returns 0 when it
  // is held back. A kind's count of lines held back in a window that has
  // ended goes first, as "Suppressed N more lines "format" ...".
  std::int64_t writeLimitedV(std::uint32_t level, const char* format, std::va_list args);
  // Reports the counts of the windows that have ended (of every window
  // when openWindowsToo): one line for each kind that held lines back.
  void reportSuppressed(bool openWindowsToo);

  // Returns once every line queued before the call is written.
  void flush();

 private:
  void writerLoop();
  // Writes whole lines to the file and their copy to standard output.
  void writeOut(const char* bytes, std::size_t count);
  void writeSuppressed(const std::vector<LogLimiter::Suppressed>& counts);

  std::unique_ptr<LogOutput> output_;
  LogLimiter limiter_;  // other users' lines
  const std::size_t capacity_;
  std::mutex lock_;
  std::condition_variable linesQueued_;
  std::condition_variable linesWritten_;
  // Guarded by lock_: the queue is the first queued_ bytes of queue_; the
  // writer swaps it with batch_, which it writes out unlocked.
  std::unique_ptr<char[]> queue_;
  std::unique_ptr<char[]> batch_;
  std::size_t queued_ = 0;
  std::uint64_t droppedLines_ = 0;  // lines dropped since the last notice
  // Lines the file refused since it last took one: the writer's, or under
  // lock_ without a writer thread.
  std::uint64_t linesLost_ = 0;
  std::uint64_t queuedTotal_ = 0;   // bytes ever queued, and ever written
  std::uint64_t writtenTotal_ = 0;
  bool writerIdle_ = false;  // waiting for a first line: a new one wakes it
  int flushing_ = 0;         // callers waiting in flush
  bool stopping_ = false;
  std::thread writer_;
};

// The line prefix "VESK [%d:%d:%d.%d] " for the given time; returns its length.
int formatLogPrefix(const platform::LocalTime& time, char* buffer, int capacity);

// The process-wide log, set by ts3plugin_init and cleared by
// ts3plugin_shutdown once every thread of the plugin has stopped.
void setProcessLog(LogFile* log);
// Returns once every line queued to the process-wide log so far is written,
// for readers of its file (the tests); nothing without a log. Only while
// the log cannot be cleared meanwhile.
void flushProcessLog();

// Write through the process-wide log; before there is one (or after it is
// gone) lines go straight to standard output.
std::int64_t log(const char* format, ...) VESK_PRINTF_FORMAT(1, 2);
std::int64_t logAt(std::uint32_t level, const char* format, ...) VESK_PRINTF_FORMAT(2, 3);

// A line that other users' input causes (their plugins' commands), held to
// a budget per kind through the process-wide log (LogFile::writeLimitedV).
std::int64_t logLimited(const char* format, ...) VESK_PRINTF_FORMAT(1, 2);
// Reports the held-back counts of windows that have ended, also when the
// senders have stopped: called periodically (the exchange's version thread).
void reportSuppressedLogLines();

// log or logLimited, for code that logs on behalf of either source.
using LogFunction = std::int64_t (*)(const char* format, ...);

}  // namespace vesk
