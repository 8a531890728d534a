/*
 * Tests how Message parses texts of the form "name:p1,p2," into a procedure name and
 * comma-separated parameters. It also covers when a text counts as invalid and when "INVALID DATA"
 * is logged, null input, and the 4096-parameter cap. createNewMessage is checked for its output
 * (name, colon, each parameter followed by a comma), its logged failures and its cut at 10239
 * characters.
 */
#include "plugin/gamelink/Message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

namespace vesk {
namespace {

struct ParseCase {
  const char* text;
  const char* procedure;  // null: none
  // Slots past the counted parameters are listed too, so reads beyond the count are checked: a
  // trailing std::nullopt expects null there.
  std::vector<std::optional<std::string>> slots;  // slot i as getParameter(i) reads it
  std::size_t count;
  bool valid;
  bool logsInvalid;
};

TEST(MessageTest, ParsesTextsIntoProcedureAndParameters) {
  // The rows show that texts under two characters are invalid without a log, while a missing colon
  // or a one-character name is invalid and logged. Only the first colon splits ("a:b" stays one
  // parameter). An inner empty parameter counts ("xy:a,,b" has 3), but a trailing one does not,
  // though it can still be read ("xy:a,b,," has 2, and slot 2 reads "").
  const ParseCase cases[] = {
      {"ping:", "ping", {std::nullopt}, 0, true, false},
      {"ab", nullptr, {}, 0, false, true},
      {":x", nullptr, {}, 0, false, true},
      {"a:x", nullptr, {}, 0, false, true},
      {"x:a,b", nullptr, {}, 0, false, true},
      {"a", nullptr, {}, 0, false, false},
      {"", nullptr, {}, 0, false, false},
      {"setMuted:12,1", "setMuted", {"12", "1", std::nullopt}, 2, true, false},
      {"xy:a,,b", "xy", {"a", "", "b", std::nullopt}, 3, true, false},
      {"xy:a,b,", "xy", {"a", "b", std::nullopt}, 2, true, false},
      {"xy:a,b,,", "xy", {"a", "b", "", std::nullopt}, 2, true, false},
      {"xy:,", "xy", {"", std::nullopt}, 0, true, false},
      {"xy:a:b,c", "xy", {"a:b", "c", std::nullopt}, 2, true, false},
      // A "<null>" parameter reads as an empty text in its own place only.
      {"xy:<null>,5,", "xy", {"", "5", std::nullopt}, 2, true, false},
      {"xy:4,<null>", "xy", {"4", "", std::nullopt}, 2, true, false},
      {"xy:a<null>,b", "xy", {"a<null>", "b"}, 2, true, false},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    test::LogCapture log;
    Message message(c.text);
    EXPECT_EQ(message.isValid(), c.valid ? 1 : 0);
    if (c.procedure) {
      EXPECT_STREQ(message.getProcedureName(), c.procedure);
    } else {
      EXPECT_EQ(message.getProcedureName(), nullptr);
    }
    EXPECT_EQ(message.getParameterCount(), c.count);
    // Runs over the expected slots rather than the count, so getParameter is probed past the last
    // counted parameter.
    for (unsigned i = 0; i < c.slots.size(); ++i) {
      const char* parameter = message.getParameter(i);
      if (c.slots[i]) {
        ASSERT_NE(parameter, nullptr) << "slot " << i;
        EXPECT_EQ(parameter, *c.slots[i]) << "slot " << i;
      } else {
        EXPECT_EQ(parameter, nullptr) << "slot " << i;
      }
    }
    // A fresh LogCapture per case makes this count belong to this text alone.
    EXPECT_EQ(log.count("INVALID DATA"), c.logsInvalid ? 1 : 0);
  }
}

TEST(MessageTest, NullTextIsInvalidAndKeepsNothing) {
  Message message(nullptr);
  EXPECT_EQ(message.isValid(), 0);
  EXPECT_EQ(message.getData(), nullptr);
}

TEST(MessageTest, KeepsTheFirst4096Parameters) {
  std::string text = "xy:";
  // 5000 single-digit parameters: index 4095 holds 4095 % 10 = 5. The rest are dropped without
  // making the message invalid.
  for (int i = 0; i < 5000; ++i) text += std::to_string(i % 10) + ",";
  Message message(text.c_str());
  EXPECT_EQ(message.isValid(), 1);
  EXPECT_EQ(message.getParameterCount(), 4096u);
  EXPECT_STREQ(message.getParameter(4095), "5");
  EXPECT_EQ(message.getParameter(4096), nullptr);
}

TEST(MessageTest, ComposesNameColonAndParametersWithFinalCommas) {
  auto answer = Message::createNewMessage("handleGetClientID", {"12"});
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer->getData(), "handleGetClientID:12,");
  EXPECT_EQ(answer->getParameterCount(), 1u);

  auto bare = Message::createNewMessage("resetAll");
  ASSERT_NE(bare, nullptr);
  EXPECT_STREQ(bare->getData(), "resetAll:");

  // A null in the list ends composition there, so "b" after it is never written.
  auto stopped = Message::createNewMessage("xy", {"a", nullptr, "b"});
  ASSERT_NE(stopped, nullptr);
  EXPECT_STREQ(stopped->getData(), "xy:a,");
}

TEST(MessageTest, CompositionFailuresReturnNoneAndLog) {
  test::LogCapture log;
  EXPECT_EQ(Message::createNewMessage(nullptr, {"1"}), nullptr);
  EXPECT_EQ(log.count("procedureName was null"), 1);
  // A one-character name is refused here too, matching the parsing rule, and the failure is
  // logged.
  EXPECT_EQ(Message::createNewMessage("x", {"1"}), nullptr);
  EXPECT_EQ(log.count("ERR: msg was invalid"), 1);
}

TEST(MessageTest, ComposedTextsAreCutAt10239Characters) {
  std::string longParameter(20000, 'p');
  auto message = Message::createNewMessage("xy", {longParameter.c_str()});
  ASSERT_NE(message, nullptr);
  // A 20000-character parameter is cut rather than refused, leaving exactly 10239 characters.
  EXPECT_EQ(std::string(message->getData()).size(), 10239u);
}

}  // namespace
}  // namespace vesk
