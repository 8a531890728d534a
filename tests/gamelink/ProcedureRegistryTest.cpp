#include "plugin/gamelink/ProcedureRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

std::vector<std::string> gCalls;
int recordCall(MessageServer* server, Message* message) {
  gCalls.push_back(std::string(message ? message->getProcedureName() : "(none)") + (server ? "@pipe" : "@command"));
  return 1;
}

// A server that is connected and keeps what it is sent.
class RecordingServer final : public MessageServer {
 public:
  int openMessageSource() override { return 1; }
  int closeMessageSource() override { return 1; }
  int sendMessage(Message* message) override {
    sent.emplace_back(message);
    return 1;
  }
  Message* receiveMessage() override { return nullptr; }
  int isConnected() override { return connected ? 1 : 0; }
  int startMonitorMessageSource() override { return 1; }
  int stopMonitorMessageSource() override { return 1; }

  bool connected = true;
  std::vector<std::unique_ptr<Message>> sent;
};

class ProcedureRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  RecordingServer pipe_;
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
    EXPECT_EQ(gCalls.size(), c.result == 1 ? 1u : 0u) << c.text;
  }
  EXPECT_TRUE(pipe_.sent.empty());  // nothing is answered for unknown procedures
}

TEST_F(ProcedureRegistryTest, MessagesWithoutProcedureAreNotDispatched) {
  EXPECT_EQ(registry_.dispatchMessage(&pipe_, nullptr), 0);
  EXPECT_EQ(dispatch(&pipe_, "x:setMuted"), 0);
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(ProcedureRegistryTest, NamesMatchExactlyAndTheFirstDuplicateWins) {
  registry_.addProcedure(std::make_unique<ProcedureEntry>(ProcedureEntry{"setMuted", nullptr}));
  EXPECT_EQ(registry_.getProcedure("setmuted"), nullptr);
  ProcedureEntry* entry = registry_.getProcedure("setMuted");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->handler, &recordCall);
}

TEST(BroadcastTest, GoesToTheConnectedServerOrIsDestroyed) {
  EXPECT_EQ(broadcastMessage(Message::createNewMessage("radioUpdate", {"9"})), 0);

  auto owned = std::make_unique<RecordingServer>();
  RecordingServer* server = owned.get();
  exchangeMessageServer(0, std::move(owned));
  EXPECT_EQ(broadcastMessage(Message::createNewMessage("radioUpdate", {"9"})), 1);
  ASSERT_EQ(server->sent.size(), 1u);
  EXPECT_STREQ(server->sent[0]->getData(), "radioUpdate:9,");

  server->connected = false;
  EXPECT_EQ(broadcastMessage(Message::createNewMessage("radioUpdate", {"10"})), 0);
  EXPECT_EQ(server->sent.size(), 1u);
  exchangeMessageServer(0, nullptr);
}

}  // namespace
}  // namespace vesk
