#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/LocalTime.h"
#include "platform/WakeEvent.h"
#include "plugin/core/BoundedQueue.h"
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
// A failure (the engine's or the host's errors, a thread that could not
// start): it and every line before it are on the disk when the call that
// logged it returns.
constexpr std::uint32_t kLogError = 0x20000001;
constexpr std::uint32_t kLogCritical = 0xF0000001;  // as kLogError, and shown in a message box

constexpr const char* kLogFileName = "vesk.log";
constexpr int kLogMessageCapacity = 1024;  // a message keeps at most 1023 characters
// Lines waiting for the writer: seconds of every speaker's lines, so that
// only a disk stalled for that long loses any.
constexpr std::size_t kLogQueueCapacity = 256 * 1024;
// The audio thread's lines wait in cells of their own: a message keeps at
// most 255 characters there, and a full set of cells drops the line.
constexpr int kAudioLogMessageCapacity = 256;
constexpr std::size_t kAudioLogLines = 256;
// After the first line of a burst the writer collects more for this long
// before it writes, so that a steady stream (every talking speaker's
// amplitude, 50 times a second) wakes it a few times a second and its
// callers seldom pay for a wake-up: an ordinary line reaches the disk within
// it (unless the disk stalls). Flushing, an error line and closing cut it
// short.
constexpr std::chrono::milliseconds kLogCollectTime{100};
// How long an error line waits for a stalled disk; once one has waited in
// vain, the next ones do not wait until the disk takes lines again.
constexpr std::chrono::milliseconds kLogErrorPatience{1000};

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
// Any thread may write, and no ordinary line waits for the disk: the line
// is formatted and time-stamped on the caller's thread and queued for the
// log's own writer thread, which writes the queue out in arrival order. A
// full queue (a stalled disk) drops the line and counts it; once the writer
// makes room again, one line "N log lines dropped" stands where they were.
// An error or critical line returns once it and every line queued before it
// are written (kLogErrorPatience at most). The lock guards the queue only
// and is the innermost lock of the plugin.
//
// The audio engine's thread writes through writeFromAudioThreadV: no lock,
// no allocation, no wait. Its lines go into cells of their own, stamped
// with the wall clock, and the writer formats and writes them after the
// queue it takes with them; full cells drop the line, counted in the same
// notice.
class LogFile {
 public:
  // Creates or truncates the file at path; without a path, or when the file
  // cannot be created, lines go to standard output only. The path is held
  // from the root: a host that changes its working directory keeps writing
  // the same file.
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
  // The audio thread's line: never waits, never allocates, shows no box; an
  // error line wakes the writer at once. Returns 1 when queued, 0 when
  // dropped, -1 without a usable handle.
  std::int64_t writeFromAudioThreadV(std::uint32_t level, const char* format, std::va_list args);
  // A line that other users' input causes: written only while its kind,
  // the format text, is within its budget (LogLimiter); returns 0 when it
  // is held back. A kind's count of lines held back in a window that has
  // ended goes first, as "Suppressed N more lines "format" ...".
  std::int64_t writeLimitedV(std::uint32_t level, const char* format, std::va_list args);
  // Reports the counts of the windows that have ended (of every window
  // when openWindowsToo): one line for each kind that held lines back.
  void reportSuppressed(bool openWindowsToo);

  // Returns once every line queued before the call is written, the audio
  // thread's too.
  void flush();

 private:
  struct AudioLine {
    std::int64_t wallClock;  // platform::wallClockMilliseconds()
    char message[kAudioLogMessageCapacity];
  };

  void writerLoop();
  // Whether the writer has lines or a notice to write, or is asked to stop.
  bool writerHasWork() const;
  // Waits (lock_ held by lock) until every line queued so far is written,
  // at most patience; false when it waited in vain.
  bool waitUntilWritten(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds patience);
  // Writes whole lines to the file and their copy to standard output.
  void writeOut(const char* bytes, std::size_t count);
  // Writes the audio thread's lines that wait, formatted; returns how many.
  std::uint64_t writeAudioLines();
  void writeSuppressed(const std::vector<LogLimiter::Suppressed>& counts);

  std::unique_ptr<LogOutput> output_;
  LogLimiter limiter_;  // other users' lines
  const std::size_t capacity_;
  std::mutex lock_;
  std::condition_variable linesWritten_;
  platform::WakeEvent wake_;  // wakes the writer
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
  int flushing_ = 0;         // callers waiting for their lines to be written
  bool diskStalled_ = false;  // an error line waited in vain; cleared by the next write out
  bool stopping_ = false;
  // The audio thread's lines: queued (counted once whole), and written (the
  // writer's count, read under lock_); dropped since the last notice; an
  // error line among them.
  BoundedQueue<AudioLine, kAudioLogLines> audioLines_;
  std::unique_ptr<char[]> audioBatch_;  // the writer's: audio lines formatted
  std::atomic<std::uint64_t> audioQueued_{0};
  std::uint64_t audioWritten_ = 0;
  std::atomic<std::uint64_t> audioDropped_{0};
  std::atomic<bool> urgent_{false};
  std::atomic<bool> writerIdle_{false};  // waiting for a first line: a new one wakes it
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
// A failure: on the disk, with every line before it, when the call returns.
std::int64_t logError(const char* format, ...) VESK_PRINTF_FORMAT(1, 2);
// From the audio engine's thread (LogFile::writeFromAudioThreadV): no lock,
// no allocation, no wait; dropped before the log exists and after it is gone.
std::int64_t logFromAudioThread(const char* format, ...) VESK_PRINTF_FORMAT(1, 2);

// A line that other users' input causes (their plugins' commands), held to
// a budget per kind through the process-wide log (LogFile::writeLimitedV).
std::int64_t logLimited(const char* format, ...) VESK_PRINTF_FORMAT(1, 2);
// Reports the held-back counts of windows that have ended, also when the
// senders have stopped: called periodically (the exchange's version thread).
void reportSuppressedLogLines();

// log or logLimited, for code that logs on behalf of either source.
using LogFunction = std::int64_t (*)(const char* format, ...);

}  // namespace vesk
