/*
 * Checks joinServerChannel and getPluginVersion with a fake host whose config path is a temporary
 * directory. A join reads the identity line from the secrets settings file there, gets the
 * nickname, disconnects with a message, waits for the connection status to change and connects.
 * The connect carries identity, address, port, nickname, channel and passwords. identityFromFile
 * drives one join and cuts the identity out of the recorded connect arguments. allowServerJoins in
 * the constructor and releaseIdentity in the destructor bracket each test.
 */
#include "plugin/players/ServerProcedures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CallProcedure.h"
#include "tests/support/FakeClock.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/TempDir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// An identity value that is expected to appear in the connect call and nowhere else.
constexpr const char* kSecret = "V2r7RASiYGX4q4DmtyAfRNiwWeC0cWnlKf==";


class ServerProceduresTest : public ::testing::Test {
 protected:
  ServerProceduresTest() {
    // Only the config path is set, and it ends in a slash so the settings file name can be
    // appended.
    host_.setPaths("", "", config_.path().string() + "/", "");
    host_.setOwnNickname("Sgt Miller");
    host_.setConnectionStatus(4);
    allowServerJoins();
  }
  ~ServerProceduresTest() override { releaseIdentity(); }

  void writeSettings(const std::string& content) {
    // Binary mode keeps carriage returns exactly as written, which the line-ending cases rely on.
    std::ofstream(config_.file("ts3clientui_qt.secrets.conf"), std::ios::binary) << content;
  }

  // The identity readIdentity found, as a connect hands it to the host.
  std::string identityFromFile(const std::string& content) {
    writeSettings(content);
    host_.clearCalls();
    test::callProcedure(&rpc_joinServerChannel, "joinServerChannel:srv,1,,chan,,", &game_);
    Strings connects = host_.argsOf(41);
    // Anything other than exactly one connect call is reported as no connect.
    if (connects.size() != 1) return "(no connect)";
    // "conn,identity,address,..."
    std::string args = connects[0].substr(connects[0].find(',') + 1);
    return args.substr(0, args.find(",srv,"));
  }

  test::TempDir config_;
  test::LogCapture log_;
  test::InstalledHost host_;
  test::RecordingServer game_;
};

TEST_F(ServerProceduresTest, TheIdentityIsTheRestOfTheFirstIdentityLine) {
  struct Case {
    const char* name;
    std::string content;
    std::string identity;
  };
  // The identity is everything after identity= up to the line end. A CRLF pair is dropped, a lone
  // CR is kept and a missing final line feed is accepted. The first such line wins, and with none
  // the connect carries (null).
  const Case cases[] = {
      {"CRLF", "[General]\r\nidentity=abc DEF=\r\nother=1\r\n", "abc DEF="},
      {"LF", "identity=abc\nx=1\n", "abc"},
      {"no final line feed", "x=1\nidentity=abc", "abc"},
      {"twice", "identity=first\nidentity=second\n", "first"},
      {"lone carriage return kept", "identity=a\rb\n", "a\rb"},
      {"no identity line", "[General]\nx=1\n", "(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(identityFromFile(c.content), c.identity) << c.name;
}

TEST_F(ServerProceduresTest, WithoutSettingsFileTheJoinGoesWithoutIdentity) {
  EXPECT_EQ(test::callProcedure(&rpc_joinServerChannel, "joinServerChannel:srv,1,,chan,,", &game_), 1);
  EXPECT_EQ(host_.argsOf(41), Strings{"9,(null),srv,1,Sgt Miller,chan,(null),,"});
}

TEST_F(ServerProceduresTest, AJoinDisconnectsWaitsAndConnectsWithNicknameIdentityAndChannelPath) {
  writeSettings(std::string("identity=") + kSecret + "\n");
  // The status changes from 4 to 0, which lets the join's wait for the disconnect end.
  host_.setConnectionStatus(4, 0);
  EXPECT_EQ(test::callProcedure(&rpc_joinServerChannel, "joinServerChannel:ts.example.org,2000,,Alpha,,", &game_), 1);

  Strings order;
  // Keeps only the nickname, disconnect and connect slots, to check that they come in that order.
  for (const sim::HostCall& c : host_.calls()) {
    if (c.slot == 66 || c.slot == 42 || c.slot == 41) order.push_back(std::to_string(c.slot));
  }
  EXPECT_EQ(order, (Strings{"66", "42", "41"}));
  EXPECT_EQ(host_.argsOf(42), Strings{"9,VESK auto-join initiated"});
  EXPECT_EQ(host_.argsOf(41),
            Strings{"9," + std::string(kSecret) + ",ts.example.org,2000,Sgt Miller,Alpha,(null),,"});
  EXPECT_EQ(host_.outstandingAllocations(), 0);  // the nickname was handed back
}

TEST_F(ServerProceduresTest, PasswordsArePassedAndMissingOnesReadEmpty) {
  struct Case {
    const char* text;
    const char* connect;
  };
  // The server password goes last with the channel password before it, and a missing channel
  // password is sent empty.
  const Case cases[] = {
      {"joinServerChannel:srv,9987,secret,chan,chanpw,", "9,(null),srv,9987,Sgt Miller,chan,(null),chanpw,secret"},
      {"joinServerChannel:srv,9987,secret,chan,", "9,(null),srv,9987,Sgt Miller,chan,(null),,secret"},
  };
  for (const Case& c : cases) {
    host_.clearCalls();
    EXPECT_EQ(test::callProcedure(&rpc_joinServerChannel, c.text, &game_), 1) << c.text;
    EXPECT_EQ(host_.argsOf(41), Strings{c.connect}) << c.text;
  }
}

TEST_F(ServerProceduresTest, AJoinWithoutAddressPortOrChannelIsRefusedBeforeAnythingHappens) {
  // Each of these lacks the address, the port or the channel, so not one host call is made, not
  // even the nickname lookup.
  for (const char* text : {"joinServerChannel:", "joinServerChannel:srv,", "joinServerChannel:srv,1,pw,"}) {
    host_.clearCalls();
    EXPECT_EQ(test::callProcedure(&rpc_joinServerChannel, text, &game_), 0) << text;
    EXPECT_TRUE(host_.calls().empty()) << text;
  }
  EXPECT_EQ(log_.count("joinServerChannel needs a server address, a port and a channel; nothing changed"), 3);
}

TEST_F(ServerProceduresTest, WithoutNicknameNothingIsDisconnected) {
  // A failing nickname lookup stops the join before the disconnect.
  host_.failSlot(66, 1);
  EXPECT_EQ(test::callProcedure(&rpc_joinServerChannel, "joinServerChannel:srv,1,,chan,,", &game_), 0);
  EXPECT_EQ(log_.lines(), Strings{"failed to get nickname"});
  EXPECT_EQ(host_.countOf(42), 0);
}

TEST_F(ServerProceduresTest, AVoiceClientThatNeverDisconnectsIsGivenUpOn) {
  test::FakeClock clock;
  // The status stays 4, so the voice client never disconnects.
  host_.setConnectionStatus(4, 4);
  // Moves the fake clock 10 seconds only after the join's second call on slot 92, so the join
  // gives up on fake time. The real 10-second bound only keeps the test from hanging.
  std::thread clockRuns([&] {
    ASSERT_TRUE(host_.waitForCalls(92, 2, 10s));
    clock.advance(10);
  });
  EXPECT_EQ(test::callProcedure(&rpc_joinServerChannel, "joinServerChannel:srv,1,,chan,,", &game_), 0);
  clockRuns.join();
  EXPECT_EQ(host_.countOf(41), 0);
  EXPECT_EQ(log_.count("joinServerChannel: the voice client did not disconnect within 10 seconds; not joining"), 1);
}

TEST_F(ServerProceduresTest, TheIdentityIsNeverLoggedNorSentToTheGame) {
  writeSettings(std::string("identity=") + kSecret + "\n");
  readIdentity();
  test::callProcedure(&rpc_joinServerChannel, "joinServerChannel:srv,1,,chan,,", &game_);
  test::callProcedure(&rpc_getPluginVersion, "getPluginVersion:", &game_);
  for (const std::string& line : log_.lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
  for (const std::string& text : game_.texts()) EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  for (const sim::HostCall& c : host_.calls()) {
    // Slot 41, the connect, is the one call allowed to carry the identity.
    if (c.slot != 41) {
      EXPECT_EQ(c.args.find(kSecret), std::string::npos) << c.slot;
    }
  }
}

TEST_F(ServerProceduresTest, GetPluginVersionAnswersAndLogsTheRequest) {
  EXPECT_EQ(test::callProcedure(&rpc_getPluginVersion, "getPluginVersion:", &game_), 1);
  // The reply is sent and two log lines are written, the request first and then the answer.
  EXPECT_EQ(game_.texts(), Strings{"handleGetPluginVersion:1.0.14,"});
  EXPECT_EQ(log_.lines(), (Strings{"got plugin version request", "sending 1.0.14"}));
}

}  // namespace
}  // namespace vesk
