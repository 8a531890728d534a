// Replays every example exchange of the game link reference against the
// built plugin library (vesk_x64.so, or vesk_x64.dll under Wine), loaded as
// the voice client loads it, over the real pipe: what a game developer
// copies from the document works as written.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/DynamicLibrary.h"
#include "tests/support/BuiltLibraries.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/GameLinkReference.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using tools::PipeClient;

// The state every example starts from: connected, the local user client 7.
constexpr ConnectionHandle kConnection = 1;
constexpr ClientId kLocalClient = 7;
const std::string kSync = "getPluginVersion:";
const std::string kSyncAnswer("handleGetPluginVersion:1.0.14,\0", 31);

// The next text from the plugin; false, with what happened instead, when
// none comes.
bool receive(PipeClient& game, std::string* text) {
  switch (game.receive(text, 5s)) {
    case PipeClient::Receive::Message:
      return true;
    case PipeClient::Receive::Timeout:
      *text = "(nothing within 5 s)";
      return false;
    case PipeClient::Receive::Closed:
      *text = "(link closed)";
      return false;
  }
  return false;
}

class GameLinkReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateGameLink(linkDir_.path());
    host_.setConnection(kConnection);
    host_.setOwnClientId(kLocalClient);
    ASSERT_TRUE(plugin_.open(test::kPluginPath)) << plugin_.error();
    using SetFunctions = void (*)(const HostFunctionTable);
    auto setFunctions = reinterpret_cast<SetFunctions>(plugin_.symbol("ts3plugin_setFunctionPointers"));
    auto init = reinterpret_cast<int (*)()>(plugin_.symbol("ts3plugin_init"));
    shutdown_ = reinterpret_cast<void (*)()>(plugin_.symbol("ts3plugin_shutdown"));
    ASSERT_TRUE(setFunctions && init && shutdown_);
    setFunctions(host_.table());
    init();  // already connected: the game link opens
  }
  void TearDown() override {
    if (shutdown_) shutdown_();
  }

  test::TempDir workDir_{true};
  test::TempDir linkDir_;
  sim::FakeHost host_;
  platform::DynamicLibrary plugin_;
  void (*shutdown_)() = nullptr;
};

TEST_F(GameLinkReplayTest, EveryExampleExchangeGetsTheDocumentedAnswers) {
  const test::GameLinkReference reference = test::parseGameLinkReference(test::readGameLinkReference());
  ASSERT_FALSE(reference.exchanges.empty()) << "no example exchange in " << VESK_GAME_LINK_REFERENCE;

  PipeClient game;
  std::string error;
  ASSERT_TRUE(test::waitUntil([&] { return game.connect(&error); }, 5s)) << error;

  for (const test::ReferenceExchange& exchange : reference.exchanges) {
    SCOPED_TRACE("the exchange at line " + std::to_string(exchange.line) + " (" + exchange.section + ")");
    // A fresh start for each example; the ping keeps the keep-alive watchdog
    // from resetting the plugin in the middle of one.
    ASSERT_TRUE(game.send("ping:"));
    ASSERT_TRUE(game.send("resetAll:"));
    for (const std::string& line : exchange.lines) {
      const std::string text = line.substr(2);
      if (line[0] == '>') {
        ASSERT_TRUE(game.send(text)) << text;
      } else {
        std::string reply;
        receive(game, &reply);
        EXPECT_EQ(reply, text + '\0');
      }
    }
    // The plugin answers in order: whatever comes before this answer is more
    // than the example shows.
    ASSERT_TRUE(game.send(kSync));
    std::string reply;
    while (receive(game, &reply) && reply != kSyncAnswer) ADD_FAILURE() << "not in the example: " << reply;
    ASSERT_EQ(reply, kSyncAnswer);
  }
}

}  // namespace
}  // namespace vesk
