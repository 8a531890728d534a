// The log's file failing under it: a full disk and a file deleted while
// open. The plugin writes on, nothing waits on the disk, and the log comes
// back once it can.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/core/LogFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace vesk {
namespace {

// A file on a disk that fills up and frees again.
class FillingDisk final : public LogOutput {
 public:
  struct State {
    std::mutex mutex;
    bool full = false;
    std::string file;
  };
  explicit FillingDisk(State& state) : state_(state) {}

  bool writeFile(const char* bytes, std::size_t count) override {
    std::lock_guard<std::mutex> guard(state_.mutex);
    if (state_.full) return false;
    state_.file.append(bytes, count);
    return true;
  }
  void writeStandardOutput(const char*, std::size_t) override {}

 private:
  State& state_;
};

TEST(LogFaultsTest, LinesRefusedByAFullDiskAreCountedOnceItHasRoom) {
  FillingDisk::State disk;
  LogFile log(std::make_unique<FillingDisk>(disk), kLogQueueCapacity);
  log.write(kLogOrdinary, "before");
  log.flush();
  {
    std::lock_guard<std::mutex> guard(disk.mutex);
    disk.full = true;
  }
  EXPECT_GT(log.write(kLogOrdinary, "refused %d", 1), 0);
  EXPECT_GT(log.write(kLogOrdinary, "refused %d", 2), 0);
  log.flush();
  {
    std::lock_guard<std::mutex> guard(disk.mutex);
    disk.full = false;
  }
  log.write(kLogOrdinary, "after");
  log.flush();

  std::lock_guard<std::mutex> guard(disk.mutex);
  EXPECT_EQ(test::messageLines(disk.file),
            (std::vector<std::string>{"before", "2 log lines lost: the log file refused them", "after"}));
}

// /dev/full refuses every write with "no space left on the device".
TEST(LogFaultsTest, AlwaysFullDiskNeitherBlocksNorStopsTheWriters) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  LogFile log("/dev/full");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 500; ++i) EXPECT_GE(log.write(kLogOrdinary, "writer %d line %d", t, i), 0);
    });
  }
  for (std::thread& writer : writers) writer.join();
  log.flush();  // returns: the writer thread got past every refused write
}

TEST(LogFaultsTest, LogFileDeletedWhileOpenComesBackAtItsPath) {
  test::TempDir dir;
  const std::string path = dir.file("vesk.log");
  LogFile log(path.c_str());
  log.write(kLogOrdinary, "first");
  log.flush();
  std::error_code refused;
  std::filesystem::remove(path, refused);
  if (refused) GTEST_SKIP() << "this system keeps an open log from being deleted";

  log.write(kLogOrdinary, "second");
  log.flush();
  EXPECT_EQ(test::messageLines(test::readFile(path)), std::vector<std::string>{"second"});

  // Replaced by another file meanwhile: the log goes on at the end of it.
  std::filesystem::remove(path);
  {
    std::ofstream(path) << "kept\n";
  }
  log.write(kLogOrdinary, "third");
  log.flush();
  EXPECT_EQ(test::readFile(path).substr(0, 5), "kept\n");
  EXPECT_EQ(test::messageLines(test::readFile(path).substr(5)), std::vector<std::string>{"third"});
}

}  // namespace
}  // namespace vesk
