#include "plugin/core/LogFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RecordedBoxes.h"
#include "tests/support/TempDir.h"

namespace vesk {
namespace {

class LogFileTest : public ::testing::Test {
 protected:
  test::RecordedBoxes boxes_;
  test::TempDir dir_;
};

// The message part of one line: what follows the "VESK [...] " prefix.
std::string messageOf(const std::string& line) {
  auto start = line.find("] ");
  auto end = line.rfind("\r\n");
  return line.substr(start + 2, end - start - 2);
}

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
    int length = formatLogPrefix(c.time, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), c.prefix);
  }
}

TEST_F(LogFileTest, WritesPrefixedCrlfLinesAndReturnsTheirLength) {
  std::string path = dir_.file("vesk.log");
  std::int64_t first, second;
  {
    LogFile log(path.c_str());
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
  EXPECT_EQ(content.find('\0'), std::string::npos);
}

TEST_F(LogFileTest, CutsMessagesAt1023Characters) {
  std::string path = dir_.file("vesk.log");
  std::string longMessage(2000, 'x');
  longMessage[1022] = 'L';  // the last character kept
  {
    LogFile log(path.c_str());
    log.write(kLogOrdinary, "%s", longMessage.c_str());
  }
  EXPECT_EQ(messageOf(test::readFile(path)), longMessage.substr(0, 1023));
}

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
  std::string path = dir_.file("missing-folder/vesk.log");
  LogFile log(path.c_str());
  testing::internal::CaptureStdout();
  std::int64_t written = log.write(kLogOrdinary, "still logged");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GT(written, 0);
  EXPECT_NE(out.find("] still logged\r\n"), std::string::npos);
}

TEST_F(LogFileTest, EveryLineIsCopiedToStandardOutput) {
  LogFile log(dir_.file("vesk.log").c_str());
  testing::internal::CaptureStdout();
  log.write(kLogOrdinary, "copied %d", 1);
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
    test::RecordedBoxes::boxes().clear();
    log.write(c.level, "level %x", c.level);
    ASSERT_EQ(test::RecordedBoxes::boxes().size(), c.boxed ? 1u : 0u) << std::hex << c.level;
    if (c.boxed) {
      EXPECT_EQ(test::RecordedBoxes::boxes()[0].title, "CRITICAL VESK ERROR");
      EXPECT_EQ(test::RecordedBoxes::boxes()[0].style, 0u);
      EXPECT_EQ(test::RecordedBoxes::boxes()[0].text.rfind("VESK [", 0), 0u);
      EXPECT_NE(test::RecordedBoxes::boxes()[0].text.find("] level f0000001\r\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vesk
