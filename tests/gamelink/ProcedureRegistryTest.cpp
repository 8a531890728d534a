/*
 * Checks dispatch by procedure name and the broadcast through the installed message server. A
 * non-null server marks a message from the pipe, which may reach any registered procedure. A null
 * one marks a plugin command, which in these cases reaches only tsVersion and tsAliveUpdate.
 * Unknown names return 0 and send no answer on the pipe.
 */
#include "plugin/gamelink/ProcedureRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RecordingServer.h"

namespace vesk {
namespace {

std::vector<std::string> gCalls;
// Records each handler call as its procedure name plus its source, so a test can count calls and
// tell the pipe from a command.
int recordCall(MessageServer* server, Message* message) {
  gCalls.push_back(std::string(message ? message->getProcedureName() : "(none)") + (server ? "@pipe" : "@command"));
  return 1;
}

class ProcedureRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gCalls is global, so it is emptied before each test.
    gCalls.clear();
    for (const char* name : {"setMuted", "resetAll", "joinServerChannel", "tsVersion", "tsAliveUpdate"}) {
      registry_.addProcedure(std::make_unique<ProcedureEntry>(ProcedureEntry{name, &recordCall}));
    }
  }

  int dispatch(MessageServer* server, const char* text) {
    Message message(text);
    return registry_.dispatchMessage(server, &message);
  }

  ProcedureRegistry registry_;
  test::RecordingServer pipe_;
};

TEST_F(ProcedureRegistryTest, PipeMessagesReachEveryProcedurePluginCommandsOnlyTheExchangeOnes) {
  struct Case {
    const char* text;
    bool fromPipe;
    int result;
  };
  const Case cases[] = {
      {"setMuted:12,1,", true, 1},          {"tsVersion:7,1,0,14", true, 1},
      {"tsVersion:7,1,0,14", false, 1},     {"tsAliveUpdate:7,1,", false, 1},
      {"resetAll:", false, 0},              {"joinServerChannel:a,b,", false, 0},
      {"setMuted:12,1,", false, 0},         {"noSuchProcedure:1,2,3,", true, 0},
      {"noSuchProcedure:1,2,3,", false, 0},
  };
  for (const Case& c : cases) {
    gCalls.clear();
    EXPECT_EQ(dispatch(c.fromPipe ? &pipe_ : nullptr, c.text), c.result) << c.text;
    // A result of 1 must come with exactly one handler call, a result of 0 with none.
    EXPECT_EQ(gCalls.size(), c.result == 1 ? 1u : 0u) << c.text;
  }
  EXPECT_TRUE(pipe_.texts().empty());  // nothing is answered for unknown procedures
}

TEST_F(ProcedureRegistryTest, MessagesWithoutProcedureAreNotDispatched) {
  EXPECT_EQ(registry_.dispatchMessage(&pipe_, nullptr), 0);
  // setMuted stands after the colon here, so it must not be called.
  EXPECT_EQ(dispatch(&pipe_, "x:setMuted"), 0);
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(ProcedureRegistryTest, NamesMatchExactlyAndTheFirstDuplicateWins) {
  // The second setMuted has no handler; lookup must still return the one from SetUp.
  registry_.addProcedure(std::make_unique<ProcedureEntry>(ProcedureEntry{"setMuted", nullptr}));
  EXPECT_EQ(registry_.getProcedure("setmuted"), nullptr);
  ProcedureEntry* entry = registry_.getProcedure("setMuted");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->handler, &recordCall);
}

TEST(BroadcastTest, GoesToTheConnectedServerOrIsDestroyed) {
  EXPECT_EQ(broadcastMessage(Message::createNewMessage("radioUpdate", {"9"})), 0);

  auto owned = std::make_unique<test::RecordingServer>();
  test::RecordingServer* server = owned.get();
  // Slot 0 takes ownership; the raw pointer is kept for reading what it received.
  exchangeMessageServer(0, std::move(owned));
  EXPECT_EQ(broadcastMessage(Message::createNewMessage("radioUpdate", {"9"})), 1);
  EXPECT_EQ(server->texts(), std::vector<std::string>{"radioUpdate:9,"});

  // Once not connected, the server is passed over: the result is 0 and it still holds one text.
  server->connected = false;
  EXPECT_EQ(broadcastMessage(Message::createNewMessage("radioUpdate", {"10"})), 0);
  EXPECT_EQ(server->texts().size(), 1u);
  // Empties slot 0 again so the server does not stay installed for other tests.
  exchangeMessageServer(0, nullptr);
}

}  // namespace
}  // namespace vesk
