/*
 * Checks the one-line messages between coordinator and host. A State sent as FromHost encodes to a
 * single line and decodes back field for field. Commands keep newlines and quotes in their text,
 * and connect and quit decode from hand-written JSON. Lines that cannot be read are refused, and
 * so are lines meant for the other side, each with a reason at the start of the error.
 */
#include "standins/voiceclient/HostProtocol.h"

#include <gtest/gtest.h>

namespace vesk::hostproto {
namespace {

TEST(HostProtocolTest, MessagesSurviveTheirLine) {
  State state;
  state.timeMs = 1250;
  state.speakers.push_back({40000, "direct", 1.0f, false, {12.0f, 0.0f, -1.5f}, 12.1f, 0.7f, true, 0.75f, 0.3f});
  state.squawks.push_back({"SQUAWK_ON", true, true, {1.0f, 2.0f, 3.0f}});
  state.usage = {12.5, 4096};
  std::string line = encode(FromHost{state});
  // Each message is one line, so encode must escape newlines, including the one inside the command
  // text that is round-tripped below.
  EXPECT_EQ(line.find('\n'), std::string::npos);

  FromHost decoded;
  std::string error;
  ASSERT_TRUE(decode(line, &decoded, &error)) << error;
  const State& back = std::get<State>(decoded);
  EXPECT_EQ(back.timeMs, 1250);
  ASSERT_EQ(back.speakers.size(), 1u);
  EXPECT_EQ(back.speakers[0].client, 40000);
  EXPECT_EQ(back.speakers[0].position, (Vec3{12.0f, 0.0f, -1.5f}));
  EXPECT_FLOAT_EQ(back.speakers[0].gain, 0.7f);
  EXPECT_EQ(back.squawks[0].sound, "SQUAWK_ON");
  EXPECT_EQ(back.usage.maxRssKb, 4096);

  ToHost command;
  ASSERT_TRUE(decode(encode(ToHost{Command{7, "tsTalkingUpdate:7,0,\nx\"y"}}), &command, &error)) << error;
  EXPECT_EQ(std::get<Command>(command).text, "tsTalkingUpdate:7,0,\nx\"y");
  // Connect and quit are decoded from hand-written lines, so the type and field names written here
  // are the wire format itself.
  ASSERT_TRUE(decode(R"({"type":"connect","clients":[{"id":3,"nickname":"B"}],"voiceActivation":true})", &command,
                     &error))
      << error;
  EXPECT_EQ(std::get<Connect>(command).clients, (std::vector<ChannelClient>{{3, "B"}}));
  ASSERT_TRUE(decode(R"({"type":"quit"})", &command, &error)) << error;
  EXPECT_TRUE(std::holds_alternative<Quit>(command));
}

TEST(HostProtocolTest, RefusesLinesItCannotRead) {
  struct Case {
    const char* line;
    const char* reason;
  };
  const Case cases[] = {
      {"", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {R"({"on":true})", "no \"type\""},
      {R"({"type":"dance"})", "unknown type \"dance\""},
      {R"({"type":"talk","client":3})", "bad \"talk\""},
      {R"({"type":"tick","timeMs":"soon"})", "bad \"tick\""},
      {R"({"type":"state","timeMs":1})", "unknown type \"state\""},  // the host's message, not the coordinator's
  };
  for (const Case& c : cases) {
    ToHost message;
    std::string error;
    EXPECT_FALSE(decode(c.line, &message, &error)) << c.line;
    // rfind at position 0 only checks that the error starts with the reason, so decode may add
    // detail after it without breaking the case.
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.line << ": " << error;
  }
}

}  // namespace
}  // namespace vesk::hostproto
