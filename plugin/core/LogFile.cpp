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
// Room for every audio line that can wait, formatted.
constexpr std::size_t kAudioBatchCapacity = kAudioLogLines * (kAudioLogMessageCapacity + 32);

bool writtenAtOnce(std::uint32_t level) { return level == kLogError || level == kLogCritical; }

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
      filePath = platform::absolutePath(path);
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

// Formats the message into a buffer of the given size, cut to fit; returns
// its length.
std::size_t formatMessage(char* message, std::size_t capacity, const char* format, std::va_list args) {
  const int length = std::vsnprintf(message, capacity, format, args);
  if (length < 0) {
    message[0] = '\0';
    return 0;
  }
  return std::min(static_cast<std::size_t>(length), capacity - 1);
}

std::size_t composeLineV(const platform::LocalTime& time, const char* format, std::va_list args, char* line) {
  char message[kLogMessageCapacity];
  formatMessage(message, sizeof message, format, args);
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
      batch_(std::make_unique<char[]>(capacity_)),
      audioBatch_(std::make_unique<char[]>(kAudioBatchCapacity)) {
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
  wake_.signal();
  if (writer_.joinable()) {
    writer_.join();
  } else if (output_) {
    writeAudioLines();
  }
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
    std::unique_lock<std::mutex> lock(lock_);
    if (!writer_.joinable()) {
      writeAudioLines();  // they wait for the next line without a writer
      writeOut(line, length);
    } else if (droppedLines_ > 0 || capacity_ - queued_ < length) {
      // Once one line is dropped, every line is until the notice takes
      // their place: the lines kept stay in the order they were written.
      ++droppedLines_;
      kept = false;
      if (writerIdle_) wake_.signal();
    } else {
      std::size_t half = capacity_ / 2;
      bool wake = writerIdle_ || (queued_ <= half && queued_ + length > half);
      std::memcpy(queue_.get() + queued_, line, length);
      queued_ += length;
      queuedTotal_ += length;
      if (writtenAtOnce(level) && !diskStalled_) {
        // The lines that explain a crash must not wait for the writer's
        // collection time; a disk that stalls holds the caller up once only.
        diskStalled_ = !waitUntilWritten(lock, kLogErrorPatience);
      } else if (wake) {
        wake_.signal();
      }
    }
  }
  showIfCritical(level, line);
  return kept ? static_cast<std::int64_t>(length) : 0;
}

std::int64_t LogFile::writeFromAudioThreadV(std::uint32_t level, const char* format, std::va_list args) {
  if (!output_) return -1;
  const std::int64_t now = platform::wallClockMilliseconds();
  const bool queued = audioLines_.push([&](AudioLine& line) {
    line.wallClock = now;
    formatMessage(line.message, sizeof line.message, format, args);
  });
  if (!queued) {
    audioDropped_.fetch_add(1);
    return 0;
  }
  if (writtenAtOnce(level)) urgent_ = true;
  // The count, then the writer's idleness; the writer sets its idleness,
  // then reads the count (all in one order): either it sees this line
  // before it sleeps, or this thread sees it idle and wakes it.
  audioQueued_.fetch_add(1);
  if (writerIdle_.load() || writtenAtOnce(level)) wake_.signal();
  return 1;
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
  if (!writer_.joinable()) {
    writeAudioLines();
    return;
  }
  waitUntilWritten(lock, std::chrono::hours(24 * 365));
}

bool LogFile::waitUntilWritten(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds patience) {
  const std::uint64_t target = queuedTotal_;
  const std::uint64_t audioTarget = audioQueued_.load();
  ++flushing_;
  wake_.signal();
  const bool written = linesWritten_.wait_for(
      lock, patience, [&] { return writtenTotal_ >= target && audioWritten_ >= audioTarget; });
  --flushing_;
  return written;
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

std::uint64_t LogFile::writeAudioLines() {
  std::uint64_t lines = 0;
  std::size_t length = 0;
  char* batch = audioBatch_.get();
  while (audioLines_.pop([&](AudioLine& line) {
    length += composeLine(platform::localTimeAt(line.wallClock), line.message, batch + length);
  })) {
    ++lines;
  }
  if (length > 0) writeOut(batch, length);
  return lines;
}

bool LogFile::writerHasWork() const {
  return queued_ > 0 || droppedLines_ > 0 || stopping_ || audioQueued_.load() > audioWritten_ ||
         audioDropped_.load() > 0;
}

void LogFile::writerLoop() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    writerIdle_ = true;
    while (!writerHasWork()) {
      lock.unlock();
      wake_.wait();
      lock.lock();
    }
    writerIdle_ = false;
    const auto collected = std::chrono::steady_clock::now() + kLogCollectTime;
    while (!stopping_ && flushing_ == 0 && !urgent_ && queued_ <= capacity_ / 2) {
      const auto left = collected - std::chrono::steady_clock::now();
      if (left <= left.zero()) break;
      lock.unlock();
      wake_.waitFor(left);
      lock.lock();
    }
    urgent_ = false;
    const std::uint64_t dropped = droppedLines_ + audioDropped_.exchange(0);
    if (stopping_ && queued_ == 0 && dropped == 0 && audioQueued_.load() == audioWritten_) return;  // all is written

    std::swap(queue_, batch_);
    std::size_t count = queued_;
    queued_ = 0;
    if (dropped > 0) {
      // The queue has room again: the notice goes first, where the lines were lost.
      char message[64];
      std::snprintf(message, sizeof message, "%llu log lines dropped", static_cast<unsigned long long>(dropped));
      droppedLines_ = 0;
      queued_ = composeLine(platform::localTimeNow(), message, queue_.get());
      queuedTotal_ += queued_;
    }

    lock.unlock();
    if (count > 0) writeOut(batch_.get(), count);
    const std::uint64_t audioLines = writeAudioLines();
    lock.lock();
    writtenTotal_ += count;
    audioWritten_ += audioLines;
    diskStalled_ = false;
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

std::int64_t logError(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::int64_t written = logV(kLogError, format, args);
  va_end(args);
  return written;
}

std::int64_t logFromAudioThread(const char* format, ...) {
  LogFile* log = gProcessLog.load();
  if (!log) return -1;
  std::va_list args;
  va_start(args, format);
  std::int64_t written = log->writeFromAudioThreadV(kLogOrdinary, format, args);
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
