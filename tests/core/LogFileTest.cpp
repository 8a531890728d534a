/*
 * Tests the logger end to end: how the line prefix is formatted, the byte counts that writes
 * return, message truncation, rewriting the file on each start, copying lines to standard output,
 * the critical message box, line order across threads and what happens when the output stops
 * taking writes. Most tests write lines, flush or close the log, and compare the message part of
 * each line with what they expect. The stall tests give the log a StallableOutput whose State they
 * share, so they can hold the writer inside a file write and check that callers still return. The
 * last test sends the process-wide limited log calls through a LogFile while a FakeClock controls
 * the minute.
 */
#include "plugin/core/LogFile.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdarg>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordedBoxes.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Each test gets its own temporary folder from dir_. boxes_ lives as long as the test, and the
// boxes it recorded are read through the static RecordedBoxes::boxes().
class LogFileTest : public ::testing::Test {
 protected:
  test::RecordedBoxes boxes_;
  test::TempDir dir_;
};

// The message part of one line: what follows the "VESK [...] " prefix.
std::string messageOf(const std::string& line) {
  // The first "] " closes the prefix, so a message that itself contains "] " is still cut
  // correctly. For "VESK [1:2:3.4] hi\r\n", start is 13 and end is 17, which gives substr(15, 2)
  // == "hi".
  auto start = line.find("] ");
  auto end = line.rfind("\r\n");
  return line.substr(start + 2, end - start - 2);
}

// Every field is printed in plain decimal with no zero padding, so 7 prints as "7" and not "07".
TEST(LogPrefixTest, PlainDecimalsWithoutLeadingZeros) {
  struct Case {
    platform::LocalTime time;
    const char* prefix;
  };
  const Case cases[] = {
      {{14, 7, 9, 5}, "VESK [14:7:9.5] "},
      {{9, 5, 3, 42}, "VESK [9:5:3.42] "},
      {{0, 0, 0, 0}, "VESK [0:0:0.0] "},
      {{23, 59, 59, 999}, "VESK [23:59:59.999] "},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // The string is built from the returned length, so the test does not rely on the buffer being
    // NUL-terminated.
    int length = formatLogPrefix(c.time, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), c.prefix);
  }
}

TEST_F(LogFileTest, WritesPrefixedCrlfLinesAndReturnsTheirLength) {
  std::string path = dir_.file("vesk.log");
  std::int64_t first, second;
  {
    LogFile log(path.c_str());
    // write returns the byte count of the whole line, including the prefix and the CRLF. That is
    // why the two returns must add up to the file size.
    first = log.write(kLogOrdinary, "Plugin Version: %s", "1.0.14");
    second = log.write(kLogOrdinary, "Client API Version: %d, Plugin API Version: %d", 23, 8);
  }
  std::string content = test::readFile(path);
  ASSERT_EQ(static_cast<std::int64_t>(content.size()), first + second);
  std::string firstLine = content.substr(0, static_cast<std::size_t>(first));
  EXPECT_EQ(firstLine.rfind("VESK [", 0), 0u);
  EXPECT_EQ(messageOf(firstLine), "Plugin Version: 1.0.14");
  EXPECT_EQ(messageOf(content.substr(static_cast<std::size_t>(first))),
            "Client API Version: 23, Plugin API Version: 8");
  // Only the formatted text reaches the file, never a terminating NUL.
  EXPECT_EQ(content.find('\0'), std::string::npos);
}

TEST_F(LogFileTest, CutsMessagesAt1023Characters) {
  std::string path = dir_.file("vesk.log");
  std::string longMessage(2000, 'x');
  // Every other character is 'x', so only this marker shows that the cut falls exactly after the
  // 1023rd character and not one earlier or later.
  longMessage[1022] = 'L';  // the last character kept
  {
    LogFile log(path.c_str());
    log.write(kLogOrdinary, "%s", longMessage.c_str());
  }
  EXPECT_EQ(messageOf(test::readFile(path)), longMessage.substr(0, 1023));
}

// A second LogFile on the same path truncates the file rather than appending to it.
TEST_F(LogFileTest, EachStartRewritesTheFile) {
  std::string path = dir_.file("vesk.log");
  {
    LogFile log(path.c_str());
    log.write(kLogOrdinary, "first run");
  }
  {
    LogFile log(path.c_str());
    log.write(kLogOrdinary, "second run");
  }
  std::string content = test::readFile(path);
  EXPECT_EQ(content.find("first run"), std::string::npos);
  EXPECT_EQ(messageOf(content), "second run");
}

TEST_F(LogFileTest, FallsBackToStandardOutputWhenTheFileCannotBeCreated) {
  // missing-folder is never created, so opening the file fails. The write must still report a
  // positive count and reach standard output.
  std::string path = dir_.file("missing-folder/vesk.log");
  LogFile log(path.c_str());
  testing::internal::CaptureStdout();
  std::int64_t written = log.write(kLogOrdinary, "still logged");
  // The flush comes before GetCapturedStdout because the line may still be queued when write
  // returns.
  log.flush();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GT(written, 0);
  EXPECT_NE(out.find("] still logged\r\n"), std::string::npos);
}

TEST_F(LogFileTest, EveryLineIsCopiedToStandardOutput) {
  LogFile log(dir_.file("vesk.log").c_str());
  testing::internal::CaptureStdout();
  log.write(kLogOrdinary, "copied %d", 1);
  log.flush();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("] copied 1\r\n"), std::string::npos);
}

TEST_F(LogFileTest, OnlyTheCriticalLevelShowsTheWholeLineInABox) {
  struct Case {
    std::uint32_t level;
    bool boxed;
  };
  const Case cases[] = {
      {kLogOrdinary, false}, {kLogChannelNull, false}, {0xF0000000u, false}, {kLogCritical, true}};
  LogFile log(dir_.file("vesk.log").c_str());
  for (const Case& c : cases) {
    // The boxes are cleared before each case, so the count below reflects only that case's write.
    test::RecordedBoxes::boxes().clear();
    log.write(c.level, "level %x", c.level);
    ASSERT_EQ(test::RecordedBoxes::boxes().size(), c.boxed ? 1u : 0u) << std::hex << c.level;
    if (c.boxed) {
      EXPECT_EQ(test::RecordedBoxes::boxes()[0].title, "CRITICAL VESK ERROR");
      EXPECT_EQ(test::RecordedBoxes::boxes()[0].style, 0u);
      // The box shows the whole line, prefix included, and not only the message.
      EXPECT_EQ(test::RecordedBoxes::boxes()[0].text.rfind("VESK [", 0), 0u);
      EXPECT_NE(test::RecordedBoxes::boxes()[0].text.find("] level f0000001\r\n"), std::string::npos);
    }
  }
}

TEST_F(LogFileTest, LinesOfManyThreadsStayWholeInTheirOrderAndAreAllWrittenAtClose) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::string path = dir_.file("vesk.log");
  std::int64_t returned = 0;
  {
    LogFile log(path.c_str());
    std::vector<std::thread> threads;
    // Each thread adds into its own slot, so the sums are not a shared counter that would need a
    // lock. They are only read after the joins.
    std::vector<std::int64_t> sums(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int n = 0; n < kLines; ++n) sums[t] += log.write(kLogOrdinary, "thread %d line %d", t, n);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::int64_t sum : sums) returned += sum;
  }  // closing writes out what is still queued

  std::string content = test::readFile(path);
  EXPECT_EQ(static_cast<std::int64_t>(content.size()), returned);
  std::vector<int> next(kThreads, 0);
  std::size_t start = 0;
  for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    int t = -1, n = -1;
    // The scan must fill both numbers, which proves that no line was torn or merged with another
    // thread's line.
    ASSERT_EQ(std::sscanf(messageOf(content.substr(start, end + 2 - start)).c_str(), "thread %d line %d", &t, &n), 2);
    // Each thread's numbers must come 0, 1, 2 and so on. Lines of different threads may
    // interleave, but one thread's lines may not be reordered.
    ASSERT_EQ(n, next[static_cast<std::size_t>(t)]++) << "thread " << t;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

// An output that a test can stall, as a disk that stops taking writes.
class StallableOutput final : public LogOutput {
 public:
  // The mutex guards every field. changed signals both a writer entering the stall and the stall
  // being lifted.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
    bool entered = false;  // a write waits in the stall
    std::string file, standardOutput;

    void stall() {
      std::lock_guard<std::mutex> lock(mutex);
      // entered is reset so that writeWaits only reports a write that arrives after this stall.
      stalled = true;
      entered = false;
    }
    // Whether a write came to wait in the stall (within seconds).
    bool writeWaits() {
      std::unique_lock<std::mutex> lock(mutex);
      // Returns false if no write arrives within 10 seconds, so a test cannot hang here.
      return changed.wait_for(lock, 10s, [this] { return entered; });
    }
    void resume() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        // The mutex is released before notify_all, so the woken writer can take it at once.
        stalled = false;
      }
      changed.notify_all();
    }
  };
  explicit StallableOutput(State& state) : state_(state) {}

  bool writeFile(const char* bytes, std::size_t count) override {
    std::unique_lock<std::mutex> lock(state_.mutex);
    // entered is set and signalled before the wait, so writeWaits sees the writer even while it is
    // parked. The wait releases the mutex, which lets the test read and change the state in the
    // meantime.
    state_.entered = true;
    state_.changed.notify_all();
    state_.changed.wait(lock, [this] { return !state_.stalled; });
    state_.file.append(bytes, count);
    return true;
  }
  // This path never stalls; only file writes do.
  void writeStandardOutput(const char* bytes, std::size_t count) override {
    std::lock_guard<std::mutex> lock(state_.mutex);
    state_.standardOutput.append(bytes, count);
  }

 private:
  // The LogFile owns this output, so the State must be declared before the LogFile and be
  // destroyed after it.
  State& state_;
};

TEST_F(LogFileTest, AStalledDiskDropsAndCountsLinesWithoutBlockingAndOneLineTellsHowMany) {
  StallableOutput::State disk;
  disk.stall();
  LogFile log(std::make_unique<StallableOutput>(disk), 8 * 1024);
  // The filler makes each line about 900 bytes, so the 8 * 1024 queue fills after a few of the
  // twenty lines and the rest must be dropped.
  std::string filler(900, 'x');

  log.write(kLogOrdinary, "before the stall");
  // The first line parks the writer in the stall, so every later line has to wait in the queue or
  // be dropped.
  ASSERT_TRUE(disk.writeWaits());

  // The queue takes a few of these lines, then drops the rest; none waits.
  auto writes = std::async(std::launch::async, [&] {
    std::vector<std::int64_t> results;
    for (int i = 0; i < 20; ++i) results.push_back(log.write(kLogOrdinary, "line %d %s", i, filler.c_str()));
    results.push_back(log.write(kLogCritical, "critical while stalled"));
    return results;
  });
  bool returned = writes.wait_for(10s) == std::future_status::ready;
  // The disk resumes before the assert, so a failing test does not leave the writer blocked and
  // the LogFile destructor hanging.
  disk.resume();
  ASSERT_TRUE(returned) << "a write waited for the stalled disk";

  std::vector<std::int64_t> results = writes.get();
  int kept = 0;
  while (kept < 20 && results[static_cast<std::size_t>(kept)] > 0) ++kept;
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, 20);
  // Once one line is dropped, every later line returns 0, the critical one included.
  for (std::size_t i = static_cast<std::size_t>(kept); i < results.size(); ++i) EXPECT_EQ(results[i], 0) << i;
  EXPECT_EQ(test::RecordedBoxes::boxes().size(), 1u);  // shown though its line was dropped

  // The drop count is written as a line of its own, between the last kept line and the next line
  // accepted after the stall.
  log.flush();
  log.write(kLogOrdinary, "after the stall");
  log.flush();
  std::vector<std::string> expected = {"before the stall"};
  for (int i = 0; i < kept; ++i) expected.push_back("line " + std::to_string(i) + " " + filler);
  expected.push_back(std::to_string(21 - kept) + " log lines dropped");
  expected.push_back("after the stall");
  std::lock_guard<std::mutex> lock(disk.mutex);
  EXPECT_EQ(test::messageLines(disk.file), expected);
  // Standard output receives the same lines as the file, so dropped lines are missing from both.
  EXPECT_EQ(disk.standardOutput, disk.file);
}

// The lines that explain a crash must be on the disk when the failure's
// call returns, not a collection time later.
TEST_F(LogFileTest, AnErrorOrCriticalLineAndEveryLineBeforeItAreWrittenBeforeTheCallReturns) {
  for (std::uint32_t level : {kLogError, kLogCritical}) {
    StallableOutput::State disk;
    LogFile log(std::make_unique<StallableOutput>(disk), 64 * 1024);
    log.write(kLogOrdinary, "before %d", 1);
    log.write(kLogOrdinary, "before %d", 2);
    log.write(level, "the failure");
    // The lock is taken because the writer thread may still be using the state.
    std::lock_guard<std::mutex> lock(disk.mutex);
    EXPECT_EQ(test::messageLines(disk.file), (std::vector<std::string>{"before 1", "before 2", "the failure"}))
        << std::hex << level;
  }
}

// The 64 * 1024 queue has room for both failure lines, so after resume they must appear in order
// and not be dropped.
TEST_F(LogFileTest, AnErrorLineDoesNotWaitForAStalledDiskForEver) {
  StallableOutput::State disk;
  disk.stall();
  LogFile log(std::make_unique<StallableOutput>(disk), 64 * 1024);
  log.write(kLogOrdinary, "before the stall");
  ASSERT_TRUE(disk.writeWaits());
  auto errors = std::async(std::launch::async, [&] {
    log.write(kLogError, "first failure");
    log.write(kLogError, "second failure");
  });
  bool returned = errors.wait_for(10s) == std::future_status::ready;
  disk.resume();
  ASSERT_TRUE(returned) << "an error line waits for the stalled disk";
  log.flush();
  std::lock_guard<std::mutex> lock(disk.mutex);
  EXPECT_EQ(test::messageLines(disk.file),
            (std::vector<std::string>{"before the stall", "first failure", "second failure"}));
}

// writeFromAudioThreadV takes a va_list, so this variadic wrapper forwards the arguments. It
// returns 1 when the line is taken and 0 when it is dropped.
std::int64_t fromAudioThread(LogFile& log, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::int64_t result = log.writeFromAudioThreadV(kLogOrdinary, format, args);
  va_end(args);
  return result;
}

// The audio thread's lines wake an idle writer by themselves, keep their
// place while the disk stalls, and beyond their cells are dropped and
// counted; none waits.
TEST_F(LogFileTest, TheAudioThreadsLinesReachTheFileWithoutWaitingAndThoseBeyondTheirCellsAreCounted) {
  StallableOutput::State disk;
  LogFile log(std::make_unique<StallableOutput>(disk), 64 * 1024);
  EXPECT_EQ(fromAudioThread(log, "Amplitude: %f", -6.0), 1);
  // waitUntil polls the file under the mutex, because the writer appends to it while holding that
  // lock.
  EXPECT_TRUE(test::waitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(disk.mutex);
        return disk.file.find("] Amplitude: -6.000000\r\n") != std::string::npos;
      },
      10s))
      << "an idle writer was not woken";

  disk.stall();
  // This line parks the writer, so the lines that follow fill the audio cells. The first
  // kAudioLogLines return 1 and the remaining extra of them return 0.
  fromAudioThread(log, "stalled");
  ASSERT_TRUE(disk.writeWaits());
  const int extra = 10;
  auto lines = std::async(std::launch::async, [&] {
    std::vector<std::int64_t> results;
    for (int i = 0; i < static_cast<int>(kAudioLogLines) + extra; ++i) results.push_back(fromAudioThread(log, "audio %d", i));
    return results;
  });
  bool returned = lines.wait_for(10s) == std::future_status::ready;
  disk.resume();
  ASSERT_TRUE(returned) << "a line of the audio thread waited for the stalled disk";
  std::vector<std::int64_t> results = lines.get();
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i < kAudioLogLines ? 1 : 0) << i;

  log.flush();
  log.write(kLogOrdinary, "after the stall");
  log.flush();
  std::vector<std::string> expected = {"Amplitude: -6.000000", "stalled"};
  for (std::size_t i = 0; i < kAudioLogLines; ++i) expected.push_back("audio " + std::to_string(i));
  expected.push_back(std::to_string(extra) + " log lines dropped");
  expected.push_back("after the stall");
  std::lock_guard<std::mutex> lock(disk.mutex);
  EXPECT_EQ(test::messageLines(disk.file), expected);
}

// A log found by its relative name would be looked for, and made anew, in
// the host's new working directory.
TEST_F(LogFileTest, AHostThatChangesItsWorkingDirectoryKeepsWritingTheSameLog) {
  // The test relies on each TempDir built with true becoming the working directory. kLogFileName
  // is relative, so the log must resolve it when it opens.
  test::TempDir started(true);
  {
    LogFile log(kLogFileName);
    log.write(kLogOrdinary, "here");
    log.flush();
    test::TempDir moved(true);
    log.write(kLogOrdinary, "after the move");
    log.flush();
    EXPECT_FALSE(std::filesystem::exists(moved.file(kLogFileName)));
  }
  EXPECT_EQ(test::messageLines(test::readFile(started.file(kLogFileName))),
            (std::vector<std::string>{"here", "after the move"}));
}

// Other users' lines: each kind (the format text, whatever the data) has
// its own ten lines a minute; the count of what a minute held back follows
// on the next such line, on the periodic report or at close, once each.
// The plain log is not limited.
TEST_F(LogFileTest, OtherUsersLinesAreHeldToTenAMinuteForEachKindAndTheCountFollows) {
  constexpr const char* kA = "Ignored a %s command: %d";
  constexpr const char* kB = "Other kind %d";
  auto summary = [](int lines, const char* kind) {
    return "Suppressed " + std::to_string(lines) + " more lines \"" + kind +
           "\": other users' input logs at most 10 a minute";
  };
  auto a = [](int i) { return "Ignored a tsX command: " + std::to_string(i); };
  auto b = [](int i) { return "Other kind " + std::to_string(i); };
  const std::string path = dir_.file("vesk.log");
  std::vector<std::string> expected;
  // The clock starts at 100. Advancing it by 59 and then by 1 completes the first minute.
  test::FakeClock clock(100);
  {
    LogFile file(path.c_str());
    // setProcessLog routes log and logLimited to this file. Clearing it before the file is
    // destroyed writes the last summary.
    setProcessLog(&file);
    // Of the 25 lines of kind A, 10 are written and 15 held. Kind B's 3 lines are within its own
    // limit, and the plain lines are never limited.
    for (int i = 0; i < 25; ++i) logLimited(kA, "tsX", i);
    for (int i = 0; i < 3; ++i) logLimited(kB, i);
    for (int i = 0; i < 12; ++i) log("plain %d", i);
    for (int i = 0; i < 10; ++i) expected.push_back(a(i));
    for (int i = 0; i < 3; ++i) expected.push_back(b(i));
    for (int i = 0; i < 12; ++i) expected.push_back("plain " + std::to_string(i));

    clock.advance(59);
    // The 26th line of kind A in the same minute returns 0, which makes 16 held lines.
    EXPECT_EQ(logLimited(kA, "tsX", 25), 0);
    reportSuppressedLogLines();  // the minute is not over

    clock.advance(1);  // the next line of any kind reports, before itself
    // Any kind's first line after the minute reports A's 16 held lines before it writes itself.
    logLimited(kB, 3);
    expected.push_back(summary(16, kA));
    expected.push_back(b(3));
    reportSuppressedLogLines();  // reported already

    // Twelve lines in the new minute write 10 and hold 2. The report after 60 seconds then names
    // those 2.
    for (int i = 100; i < 112; ++i) logLimited(kA, "tsX", i);
    for (int i = 100; i < 110; ++i) expected.push_back(a(i));
    clock.advance(60);  // the periodic report, with no more lines
    reportSuppressedLogLines();
    expected.push_back(summary(2, kA));

    // Eleven lines hold 1, which is reported only when the log is detached below.
    for (int i = 200; i < 211; ++i) logLimited(kA, "tsX", i);
    for (int i = 200; i < 210; ++i) expected.push_back(a(i));
    setProcessLog(nullptr);
    expected.push_back(summary(1, kA));  // at close, though the minute is not over
  }
  EXPECT_EQ(test::messageLines(test::readFile(path)), expected);
}

}  // namespace
}  // namespace vesk
