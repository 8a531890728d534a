#include "plugin/core/LogFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/MessageBox.h"
#include "platform/OutputHandle.h"
#include "platform/ProcessClock.h"

namespace vesk {

namespace {

constexpr int kLineCapacity = 4097;
// Room for the longest line and the dropped-lines notice, whatever a test asks for.
constexpr std::size_t kMinQueueCapacity = kLineCapacity + 64;
// After the first line of a burst the writer collects more for this long,
// so that a steady stream (every talking speaker's amplitude, 50 times a
// second) wakes it a few times a second and its callers seldom pay for a
// wake-up. Flushing and closing cut it short.
constexpr auto kCollectTime = std::chrono::milliseconds(100);

std::atomic<LogFile*> gProcessLog{nullptr};

// The log file through its system handle, or standard output twice when the
// file could not be created.
class HandleOutput final : public LogOutput {
 public:
  // path: the file's, or empty for standard output.
  HandleOutput(platform::OutputHandle handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~HandleOutput() override { platform::closeOutput(handle_); }

  bool writeFile(const char* bytes, std::size_t count) override {
    // A log deleted while open would take every later line with it, out of
    // the user's sight: it comes back at its path instead.
    if (!path_.empty() && !platform::isStillAt(handle_, path_.c_str())) reopen();
    return platform::writeAll(handle_, bytes, count);
  }
  void writeStandardOutput(const char* bytes, std::size_t count) override {
    std::fwrite(bytes, 1, count, stdout);
    std::fflush(stdout);
  }

 private:
  // Keeps the old file when no new one can be made: tried again with the
  // next lines.
  void reopen() {
    platform::OutputHandle file = platform::openOutputFileAtEnd(path_.c_str());
    if (!platform::isValid(file)) return;
    platform::closeOutput(handle_);
    handle_ = file;
  }

  platform::OutputHandle handle_;
  const std::string path_;
};

std::unique_ptr<LogOutput> openLogOutput(const char* path) {
  platform::OutputHandle handle = platform::standardOutput();
  std::string filePath;
  if (path) {
    platform::OutputHandle file = platform::createOutputFile(path);
    if (platform::isValid(file)) {
      handle = file;
      filePath = path;
    }
  }
  if (!platform::isValid(handle)) return nullptr;
  return std::make_unique<HandleOutput>(handle, std::move(filePath));
}

// Composes "VESK [h:m:s.ms] message\r\n" into line; returns its length.
std::size_t composeLine(const platform::LocalTime& time, const char* message, char* line) {
  int prefix = formatLogPrefix(time, line, kLineCapacity);
  std::size_t length = static_cast<std::size_t>(prefix);
  std::size_t messageLength = std::strlen(message);
  std::memcpy(line + length, message, messageLength);
  length += messageLength;
  line[length++] = '\r';
  line[length++] = '\n';
  line[length] = '\0';
  return length;
}

std::size_t composeLineV(const platform::LocalTime& time, const char* format, std::va_list args, char* line) {
  char message[kLogMessageCapacity];
  if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
  return composeLine(time, message, line);
}

void showIfCritical(std::uint32_t level, const char* line) {
  if (level == kLogCritical) platform::showMessageBox(line, "CRITICAL VESK ERROR", platform::kBoxOk);
}

// Before the plugin's log exists and after it is gone: straight to standard output.
std::int64_t writeStandardOutputV(std::uint32_t level, const char* format, std::va_list args) {
  char line[kLineCapacity];
  std::size_t length = composeLineV(platform::localTimeNow(), format, args, line);
  std::fwrite(line, 1, length, stdout);
  std::fflush(stdout);
  showIfCritical(level, line);
  return static_cast<std::int64_t>(length);
}

std::int64_t logV(std::uint32_t level, const char* format, std::va_list args) {
  LogFile* log = gProcessLog.load();
  return log ? log->writeV(level, format, args) : writeStandardOutputV(level, format, args);
}

}  // namespace

LogFile::LogFile(const char* path) : LogFile(openLogOutput(path), kLogQueueCapacity) {}

LogFile::LogFile(std::unique_ptr<LogOutput> output, std::size_t queueCapacity)
    : output_(std::move(output)),
      capacity_(std::max(queueCapacity, kMinQueueCapacity)),
      queue_(std::make_unique<char[]>(capacity_)),
      batch_(std::make_unique<char[]>(capacity_)) {
  if (!output_) return;
  try {
    writer_ = std::thread([this] { writerLoop(); });
  } catch (const std::system_error&) {
    // Without a writer thread every line is written on its caller's thread.
  }
}

LogFile::~LogFile() {
  if (output_) reportSuppressed(true);
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  linesQueued_.notify_one();
  if (writer_.joinable()) writer_.join();
  output_.reset();  // closes the file after the last line
}

int formatLogPrefix(const platform::LocalTime& time, char* buffer, int capacity) {
  int length = std::snprintf(buffer, static_cast<std::size_t>(capacity), "VESK [%d:%d:%d.%d] ", time.hour,
                             time.minute, time.second, time.millisecond);
  return length < capacity ? length : capacity - 1;
}

std::int64_t LogFile::writeV(std::uint32_t level, const char* format, std::va_list args) {
  if (!output_) return -1;

  char line[kLineCapacity];
  std::size_t length = composeLineV(platform::localTimeNow(), format, args, line);
  bool kept = true;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!writer_.joinable()) {
      writeOut(line, length);
    } else if (droppedLines_ > 0 || capacity_ - queued_ < length) {
      // Once one line is dropped, every line is until the notice takes
      // their place: the lines kept stay in the order they were written.
      ++droppedLines_;
      kept = false;
      if (writerIdle_) linesQueued_.notify_one();
    } else {
      std::size_t half = capacity_ / 2;
      bool wake = writerIdle_ || (queued_ <= half && queued_ + length > half);
      std::memcpy(queue_.get() + queued_, line, length);
      queued_ += length;
      queuedTotal_ += length;
      if (wake) linesQueued_.notify_one();
    }
  }
  showIfCritical(level, line);
  return kept ? static_cast<std::int64_t>(length) : 0;
}

std::int64_t LogFile::write(std::uint32_t level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::int64_t written = writeV(level, format, args);
  va_end(args);
  return written;
}

std::int64_t LogFile::writeLimitedV(std::uint32_t level, const char* format, std::va_list args) {
  std::vector<LogLimiter::Suppressed> ended;
  const bool admitted = limiter_.admit(format, platform::processSecond(), ended);
  writeSuppressed(ended);
  return admitted ? writeV(level, format, args) : 0;
}

void LogFile::reportSuppressed(bool openWindowsToo) {
  writeSuppressed(limiter_.takeSuppressed(platform::processSecond(), openWindowsToo));
}

void LogFile::writeSuppressed(const std::vector<LogLimiter::Suppressed>& counts) {
  for (const LogLimiter::Suppressed& count : counts) {
    write(kLogOrdinary, "Suppressed %llu more lines \"%s\": other users' input logs at most %d a minute",
          static_cast<unsigned long long>(count.lines), count.kind.c_str(), LogLimiter::kLinesPerWindow);
  }
}

void LogFile::flush() {
  std::unique_lock<std::mutex> lock(lock_);
  std::uint64_t target = queuedTotal_;
  ++flushing_;
  linesQueued_.notify_one();
  linesWritten_.wait(lock, [&] { return writtenTotal_ >= target; });
  --flushing_;
}

void LogFile::writeOut(const char* bytes, std::size_t count) {
  if (linesLost_ > 0) {
    // The file takes lines again (a full disk has room): a notice stands
    // where the refused lines are missing.
    char message[64];
    char notice[kLineCapacity];
    std::snprintf(message, sizeof message, "%llu log lines lost: the log file refused them",
                  static_cast<unsigned long long>(linesLost_));
    std::size_t length = composeLine(platform::localTimeNow(), message, notice);
    if (output_->writeFile(notice, length)) {
      linesLost_ = 0;
      output_->writeStandardOutput(notice, length);
    }
  }
  if (!output_->writeFile(bytes, count)) {
    static constexpr char kFailed[] = "Write file failed\n";
    output_->writeStandardOutput(kFailed, sizeof kFailed - 1);
    linesLost_ += static_cast<std::uint64_t>(std::count(bytes, bytes + count, '\n'));
  }
  output_->writeStandardOutput(bytes, count);
}

void LogFile::writerLoop() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    writerIdle_ = true;
    linesQueued_.wait(lock, [this] { return queued_ > 0 || droppedLines_ > 0 || stopping_; });
    writerIdle_ = false;
    linesQueued_.wait_for(lock, kCollectTime,
                          [this] { return stopping_ || flushing_ > 0 || queued_ > capacity_ / 2; });
    if (queued_ == 0 && droppedLines_ == 0) return;  // stopping, and all is written

    std::swap(queue_, batch_);
    std::size_t count = queued_;
    queued_ = 0;
    if (droppedLines_ > 0) {
      // The queue has room again: the notice goes first, where the lines were lost.
      char message[64];
      std::snprintf(message, sizeof message, "%llu log lines dropped",
                    static_cast<unsigned long long>(droppedLines_));
      droppedLines_ = 0;
      queued_ = composeLine(platform::localTimeNow(), message, queue_.get());
      queuedTotal_ += queued_;
    }

    lock.unlock();
    if (count > 0) writeOut(batch_.get(), count);
    lock.lock();
    writtenTotal_ += count;
    linesWritten_.notify_all();
  }
}

void setProcessLog(LogFile* log) { gProcessLog.store(log); }

void flushProcessLog() {
  if (LogFile* log = gProcessLog.load()) log->flush();
}

std::int64_t log(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::int64_t written = logV(kLogOrdinary, format, args);
  va_end(args);
  return written;
}

std::int64_t logAt(std::uint32_t level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::int64_t written = logV(level, format, args);
  va_end(args);
  return written;
}

std::int64_t logLimited(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  LogFile* log = gProcessLog.load();
  // Before the log and after it no other user's command arrives.
  std::int64_t written =
      log ? log->writeLimitedV(kLogOrdinary, format, args) : writeStandardOutputV(kLogOrdinary, format, args);
  va_end(args);
  return written;
}

void reportSuppressedLogLines() {
  if (LogFile* log = gProcessLog.load()) log->reportSuppressed(false);
}

}  // namespace vesk
