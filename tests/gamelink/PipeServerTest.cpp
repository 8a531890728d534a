// The pipe server over the real transport: a Unix socket on Linux, the
// named pipe under Wine. The process clock is faked so that the 10-second
// silence rule takes no time.

#include "plugin/gamelink/PipeServer.h"

#include <gtest/gtest.h>

#include <string>

#include "plugin/gamelink/KeepAlive.h"
#include "plugin/shell/Procedures.h"
#include "tests/support/FakeClock.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"

namespace vesk {
namespace {

using tools::PipeClient;
using namespace std::chrono_literals;

const std::string kVersionAnswer("handleGetPluginVersion:1.0.14,\0", 31);

class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateGameLink(linkDir_.path());
    registerProcedures(registry_);
    setProcedureRegistry(&registry_);
    server_ = std::make_unique<PipeServer>();
    ASSERT_EQ(server_->openMessageSource(), 1);
  }
  void TearDown() override {
    server_.reset();
    setProcedureRegistry(nullptr);
  }

  // Connects and waits until the server has seen the client. Like a game,
  // it retries while the pipe is between two clients.
  void connect(PipeClient& client) {
    std::string error;
    ASSERT_TRUE(test::waitUntil([&] { return client.connect(&error); }, 2s)) << error;
    ASSERT_TRUE(test::waitUntil([this] { return server_->isConnected() == 1; }));
  }

  // The client is served: its getPluginVersion is answered.
  static void expectServed(PipeClient& client) {
    ASSERT_TRUE(client.send("getPluginVersion:"));
    EXPECT_EQ(next(client), kVersionAnswer);
  }

  // The next message, or what happened instead.
  static std::string next(PipeClient& client, std::chrono::milliseconds timeout = 10s) {
    std::string bytes;
    switch (client.receive(&bytes, timeout)) {
      case PipeClient::Receive::Message:
        return bytes;
      case PipeClient::Receive::Timeout:
        return "(timeout)";
      case PipeClient::Receive::Closed:
        return "(closed)";
    }
    return "";
  }

  // Queues numbered replies of about 1000 bytes for a client that reads
  // nothing, until the pipe is full and the send thread waits on it.
  void queueUntilStalled(int count) {
    std::string filler(1000, 'f');
    for (int i = 0; i < count; ++i) {
      server_->sendMessage(Message::createNewMessage("reply", {std::to_string(i).c_str(), filler.c_str()}).release());
    }
    ASSERT_TRUE(test::waitUntil([this] { return log_.countStartingWith("WriteFile failed") == 1; }));
  }

  test::InstalledHost host_;  // the watchdog's reset calls the host
  test::TempDir linkDir_;
  test::FakeClock clock_;
  test::LogCapture log_;
  ProcedureRegistry registry_;
  std::unique_ptr<PipeServer> server_;
};

TEST_F(PipeServerTest, AnswersGetPluginVersionWithItsZeroByte) {
  PipeClient client;
  connect(client);
  expectServed(client);
  // A trailing zero byte from the game ends its text.
  ASSERT_TRUE(client.send(std::string("getPluginVersion:\0garbage", 25)));
  EXPECT_EQ(next(client), kVersionAnswer);
  EXPECT_EQ(log_.count("Client connected"), 1);
}

TEST_F(PipeServerTest, UnknownAndUnparsableTextsGetNoAnswer) {
  PipeClient client;
  connect(client);
  for (const char* text : {"noSuchProcedure:1,2,", "x:getPluginVersion", "getPluginVersion"}) {
    ASSERT_TRUE(client.send(text));
  }
  EXPECT_EQ(next(client, 300ms), "(timeout)");
}

TEST_F(PipeServerTest, SilenceDropsTheClientAndTheServerWaitsForTheNext) {
  PipeClient client;
  connect(client);
  clock_.advance(10);
  EXPECT_EQ(next(client, 300ms), "(timeout)");  // 10 seconds are still allowed
  clock_.advance(1);
  EXPECT_EQ(next(client), "(closed)");
  EXPECT_TRUE(test::waitUntil([this] { return log_.count("Client disconnected") == 1; }));
  auto lines = log_.lines();
  auto silence = std::find(lines.begin(), lines.end(), "No message for 10 seconds, disconnecting");
  ASSERT_NE(silence, lines.end());
  EXPECT_EQ(*(silence + 1), "Client disconnected");

  PipeClient again;
  connect(again);
  expectServed(again);
}

TEST_F(PipeServerTest, MessagesKeepTheClientButTwoByteMessagesDoNot) {
  PipeClient client;
  connect(client);
  for (int i = 0; i < 4; ++i) {
    clock_.advance(5);
    ASSERT_TRUE(client.send("ping:"));
    ASSERT_TRUE(client.send("getPluginVersion:"));  // answered: the ping was read before it
    ASSERT_EQ(next(client), kVersionAnswer);
  }
  EXPECT_EQ(server_->isConnected(), 1);
  EXPECT_EQ(log_.count("No ping within last 15 seconds, performing reset on ALL values"), 0);

  clock_.advance(6);
  ASSERT_TRUE(client.send("ab"));
  clock_.advance(5);  // 11 seconds after the last message that counts
  EXPECT_EQ(next(client), "(closed)");
}

TEST_F(PipeServerTest, ASecondClientIsRefusedUntilTheFirstLeaves) {
  PipeClient first;
  connect(first);

  PipeClient second;
  std::string error;
  if (second.connect(&error)) {
    // Unix sockets accept before the server can refuse: it closes at once.
    EXPECT_EQ(next(second), "(closed)");
  }
  expectServed(first);

  first.close();
  ASSERT_TRUE(test::waitUntil([this] { return server_->isConnected() == 0; }));
  PipeClient third;
  connect(third);
  expectServed(third);
}

TEST_F(PipeServerTest, AMessageOfTheFullSizeIsReadWholeALongerOneIsDroppedWhole) {
  PipeClient client;
  connect(client);

  std::string full = "getPluginVersion:";
  full += std::string(kPipeMessageCapacity - full.size(), 'x');
  ASSERT_TRUE(client.send(full));
  EXPECT_EQ(next(client), kVersionAnswer);

  // Were its remainder read as a text of its own, it would be answered.
  std::string oversized(kPipeMessageCapacity, 'y');
  oversized += "getPluginVersion:";
  ASSERT_TRUE(client.send(oversized));
  EXPECT_EQ(next(client, 500ms), "(timeout)");
  EXPECT_EQ(log_.count("Dropped a pipe message longer than 10240 bytes"), 1);

  expectServed(client);
}

TEST_F(PipeServerTest, RepliesQueuedForAClientThatLeftNeverReachTheNext) {
  PipeClient first;
  connect(first);
  // The first client reads nothing: once the pipe is full, replies wait in the queue.
  std::string filler(1000, 'f');
  for (int i = 0; i < 300; ++i) server_->sendMessage(Message::createNewMessage("stale", {filler.c_str()}).release());
  ASSERT_TRUE(test::waitUntil([this] { return log_.countStartingWith("WriteFile failed") > 0; }));
  first.close();
  ASSERT_TRUE(test::waitUntil([this] { return log_.count("Client disconnected") == 1; }));

  PipeClient second;
  connect(second);
  expectServed(second);
  EXPECT_EQ(next(second, 300ms), "(timeout)");
}

TEST_F(PipeServerTest, AStalledClientCostsOneLogLineAndGetsEveryReplyInOrderOnceItReads) {
  PipeClient client;
  connect(client);
  queueUntilStalled(300);
  // The stalled write holds up neither the queue nor the reading.
  EXPECT_EQ(server_->sendMessage(Message::createNewMessage("reply", {"300"}).release()), 1);
  clock_.advance(3);
  ASSERT_TRUE(client.send("ping:"));
  EXPECT_TRUE(test::waitUntil([this] { return lastPingTime() == clock_.second(); }));

  for (int i = 0; i <= 300; ++i) {
    ASSERT_EQ(next(client).rfind("reply:" + std::to_string(i) + ",", 0), 0u) << "reply " << i;
  }
  EXPECT_EQ(next(client, 300ms), "(timeout)");
  EXPECT_EQ(log_.countStartingWith("WriteFile failed"), 1);
}

// A procedure whose answers outgrow the pipe: the first ones are written on
// the listen thread, the one that stalls and the rest go to the send thread.
int answerInBulk(MessageServer* server, Message*) {
  std::string filler(1000, 'f');
  for (int i = 0; i < 300; ++i) {
    server->sendMessage(Message::createNewMessage("reply", {std::to_string(i).c_str(), filler.c_str()}).release());
  }
  return 1;
}

class PipeServerAnswerTest : public PipeServerTest {
 protected:
  void SetUp() override {
    PipeServerTest::SetUp();
    registry_.addProcedure(std::make_unique<ProcedureEntry>(ProcedureEntry{"bulk", &answerInBulk}));
  }

  // The client asks for the bulk answer and reads nothing until it stalls.
  void stallAnAnswer(PipeClient& client) {
    int stallsBefore = log_.countStartingWith("WriteFile failed");
    connect(client);
    ASSERT_TRUE(client.send("bulk:"));
    ASSERT_TRUE(test::waitUntil([&] { return log_.countStartingWith("WriteFile failed") == stallsBefore + 1; }));
  }
};

TEST_F(PipeServerAnswerTest, AnswersKeepTheirOrderAndTheListenThreadReadsOnWhileTheyStall) {
  PipeClient client;
  stallAnAnswer(client);
  clock_.advance(3);
  ASSERT_TRUE(client.send("ping:"));
  EXPECT_TRUE(test::waitUntil([this] { return lastPingTime() == clock_.second(); }));
  ASSERT_TRUE(client.send("getPluginVersion:"));
  server_->sendMessage(Message::createNewMessage("pushed", {"1"}).release());

  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(next(client).rfind("reply:" + std::to_string(i) + ",", 0), 0u) << "reply " << i;
  }
  // The version answer and the pushed message come after the bulk, in either order.
  std::string rest[] = {next(client), next(client)};
  EXPECT_TRUE((rest[0] == kVersionAnswer && rest[1].rfind("pushed:1,", 0) == 0) ||
              (rest[1] == kVersionAnswer && rest[0].rfind("pushed:1,", 0) == 0))
      << rest[0] << " / " << rest[1];
  EXPECT_EQ(next(client, 300ms), "(timeout)");
  EXPECT_EQ(log_.countStartingWith("WriteFile failed"), 1);
}

TEST_F(PipeServerAnswerTest, AStalledAnswerEndsWithItsClientOrTheServer) {
  enum class End { ClientLeaves, ClientFallsSilent, ServerStops };
  for (End end : {End::ClientLeaves, End::ClientFallsSilent, End::ServerStops}) {
    SCOPED_TRACE(static_cast<int>(end));
    int disconnectedBefore = log_.count("Client disconnected");
    PipeClient first;
    stallAnAnswer(first);
    if (end == End::ServerStops) {
      server_.reset();
      EXPECT_EQ(log_.count("Client disconnected"), disconnectedBefore + 1);
      return;
    }
    if (end == End::ClientLeaves) first.close();
    if (end == End::ClientFallsSilent) clock_.advance(11);
    ASSERT_TRUE(test::waitUntil([&] { return log_.count("Client disconnected") == disconnectedBefore + 1; }));

    PipeClient second;
    connect(second);
    expectServed(second);
    EXPECT_EQ(next(second, 300ms), "(timeout)");
    second.close();
    ASSERT_TRUE(test::waitUntil([&] { return log_.count("Client disconnected") == disconnectedBefore + 2; }));
  }
}

TEST_F(PipeServerTest, AStalledWriteEndsWhenItsClientFallsSilent) {
  PipeClient first;
  connect(first);
  queueUntilStalled(300);
  clock_.advance(11);
  ASSERT_TRUE(test::waitUntil([this] { return log_.count("Client disconnected") == 1; }));

  PipeClient second;
  connect(second);
  expectServed(second);
  EXPECT_EQ(next(second, 300ms), "(timeout)");
}

TEST_F(PipeServerTest, DestroyingTheServerEndsAStalledWrite) {
  PipeClient client;
  connect(client);
  queueUntilStalled(300);
  server_.reset();
  EXPECT_EQ(log_.count("Client disconnected"), 1);
}

TEST_F(PipeServerTest, SendMessageTakesOnlyWhatItCanDeliver) {
  test::LogCapture log;
  EXPECT_EQ(server_->sendMessage(nullptr), -1);
  EXPECT_EQ(log.count("message was null for sendMessage()"), 1);
  // No client: destroyed at once, never delivered later.
  EXPECT_EQ(server_->sendMessage(Message::createNewMessage("early", {"1"}).release()), 1);

  PipeClient client;
  connect(client);
  expectServed(client);
}

TEST_F(PipeServerTest, DestroyingTheServerDropsTheClientAndEndsItsThreads) {
  PipeClient client;
  connect(client);
  server_.reset();  // joins the listen, send and watchdog threads
  EXPECT_EQ(log_.count("Client disconnected"), 1);
  EXPECT_EQ(next(client), "(closed)");
  std::string error;
  EXPECT_FALSE(client.connect(&error));
}

TEST_F(PipeServerTest, ConnectionArmsTheWatchdogWhichResetsOnce) {
  PipeClient client;
  connect(client);
  EXPECT_EQ(lastPingTime(), clock_.second());
  clock_.advance(16);
  const std::string reset = "No ping within last 15 seconds, performing reset on ALL values";
  EXPECT_TRUE(test::waitUntil([&] { return log_.count(reset) == 1; }));
  EXPECT_EQ(lastPingTime(), 0);
}

}  // namespace
}  // namespace vesk
