#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/core/LogFile.h"
#include "plugin/shell/ModuleEvents.h"
#include "bindings/api8/PluginExports.h"
#include "plugin/voice/SoundLibrary.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordedBoxes.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr const char* kIdentity = "MG0DAgeAAgEgAiBmN2VhOTQ5";
constexpr const char* kJoin = "joinServerChannel:ts.example.org,2000,,Alpha,,";

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateGameLink(dir_.path());
    host_.setPaths("C:\\TS3\\", "C:\\TS3\\res\\", "C:\\Users\\me\\TS3\\", "C:\\TS3\\plugins\\");
    ts3plugin_setFunctionPointers(host_.table());
  }

  std::vector<std::string> log() const {
    flushProcessLog();  // the log's own thread writes the file
    return test::messageLines(test::readFile("vesk.log"));
  }

  // Whether the game client reaches the game link and is answered.
  static bool answered(tools::PipeClient& game) {
    std::string reply;
    return game.connect(&reply) && game.send("getPluginVersion:") &&
           game.receive(&reply, std::chrono::seconds(3)) == tools::PipeClient::Receive::Message;
  }
  static bool gameLinkAnswers() {
    tools::PipeClient game;
    return answered(game);
  }

  void connectHost() {
    host_.setConnection(1);
    host_.setOwnClientId(7);
  }

  // The user's identity in the voice client's settings file.
  void giveIdentity() {
    host_.setPaths("", "", dir_.path().string() + "/", "");
    std::ofstream(dir_.file("ts3clientui_qt.secrets.conf")) << "identity=" << kIdentity << "\n";
  }

  // Connects the game's end of the game link as soon as it serves, and
  // sends one text. Answered first: a client that knocks while the link
  // still drops the one before is refused.
  static bool sendToGameLink(tools::PipeClient& game, const std::string& text) {
    return test::waitUntil(
               [&] {
                 game.close();
                 return answered(game);
               },
               10s) &&
           game.send(text);
  }

  // The connect the join of kJoin asks for.
  static Strings joinConnect() { return {std::string("1,") + kIdentity + ",ts.example.org,2000,Local Player,Alpha,(null),,"}; }

  int logged(const std::string& line) const {
    std::vector<std::string> lines = log();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  test::TempDir dir_{true};
  test::RecordedBoxes boxes_;
  sim::FakeHost host_;
};

TEST_F(LifecycleTest, InitLogsVersionHostAndPathsAndShutdownLogsLast) {
  host_.setApiVersion(26);
  ASSERT_EQ(ts3plugin_init(), 0);
  ts3plugin_shutdown();

  std::vector<std::string> lines = log();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Plugin Version: 1.0.14");
  EXPECT_EQ(lines[1], "Client API Version: 26, Plugin API Version: 8");
  EXPECT_EQ(lines[2],
            "App path: C:\\TS3\\\nResources path: C:\\TS3\\res\\\nConfig path: C:\\Users\\me\\TS3\\\n"
            "Plugin path: C:\\TS3\\plugins\\");
  EXPECT_EQ(lines.back(), "Shutdown Complete");
  EXPECT_EQ(host_.outstandingAllocations(), 0);
}

TEST_F(LifecycleTest, StatusesOtherThanEstablishedAndDisconnectedChangeNothing) {
  ts3plugin_init();
  host_.clearCalls();
  for (int status : {1, 2, 3}) ts3plugin_onConnectStatusChangeEvent(1, status, 0);
  EXPECT_TRUE(host_.calls().empty());
  ts3plugin_shutdown();
}

TEST_F(LifecycleTest, ConnectionOpensTheGameLinkAndDisconnectionClosesIt) {
  ts3plugin_init();
  EXPECT_FALSE(gameLinkAnswers());
  ts3plugin_onConnectStatusChangeEvent(1, 0, 0);  // nothing to close yet
  EXPECT_FALSE(gameLinkAnswers());

  connectHost();
  ts3plugin_onConnectStatusChangeEvent(1, 4, 0);
  EXPECT_TRUE(gameLinkAnswers());
  ts3plugin_onConnectStatusChangeEvent(1, 0, 0);
  EXPECT_FALSE(gameLinkAnswers());
  ts3plugin_onConnectStatusChangeEvent(1, 4, 0);  // a new server for the new connection
  EXPECT_TRUE(gameLinkAnswers());

  ts3plugin_shutdown();
  EXPECT_FALSE(gameLinkAnswers());
  EXPECT_EQ(log().back(), "Shutdown Complete");
}

TEST_F(LifecycleTest, InitWhileConnectedOpensTheGameLinkAtOnce) {
  connectHost();
  ts3plugin_init();
  EXPECT_TRUE(gameLinkAnswers());
  ts3plugin_shutdown();
}

// The squawks of the connection: the sound library, which lives from status 4
// to status 0.
static SoundLibrary* squawks() {
  std::lock_guard<std::mutex> guard(soundLibraryLock());
  return static_cast<SoundLibrary*>(soundLibrary().get());
}

TEST_F(LifecycleTest, TheSoundLibraryLivesWithTheConnection) {
  ts3plugin_init();
  EXPECT_EQ(squawks(), nullptr);
  connectHost();
  ts3plugin_onConnectStatusChangeEvent(1, 4, 0);
  EXPECT_NE(squawks(), nullptr);
  ts3plugin_onConnectStatusChangeEvent(1, 0, 0);
  EXPECT_EQ(squawks(), nullptr);
  ts3plugin_onConnectStatusChangeEvent(1, 4, 0);
  ts3plugin_shutdown();
  EXPECT_EQ(squawks(), nullptr);
  EXPECT_TRUE(test::RecordedBoxes::boxes().empty());
}

TEST_F(LifecycleTest, ASecondTabConnectingIsWarnedAndChangesNothing) {
  connectHost();
  ts3plugin_init();
  SoundLibrary* first = squawks();
  ts3plugin_onConnectStatusChangeEvent(2, 4, 0);

  ASSERT_EQ(test::RecordedBoxes::boxes().size(), 1u);
  EXPECT_EQ(test::RecordedBoxes::boxes()[0].text, "You are running VESK with multiple TS3 tabs. This is unsupported and will most likely crash.");
  EXPECT_EQ(test::RecordedBoxes::boxes()[0].title, "CRITICAL VESK WARNING");
  EXPECT_EQ(test::RecordedBoxes::boxes()[0].style, 0x10u);
  EXPECT_EQ(squawks(), first);
  EXPECT_TRUE(gameLinkAnswers());
  ts3plugin_shutdown();
}

TEST_F(LifecycleTest, PlaybackShutdownTakesTheSquawksButLeavesTheGameLink) {
  connectHost();
  ts3plugin_init();
  ts3plugin_onPlaybackShutdownCompleteEvent(1);
  EXPECT_EQ(squawks(), nullptr);
  EXPECT_TRUE(gameLinkAnswers());

  // Another tab connecting now is not warned: it takes over.
  ts3plugin_onConnectStatusChangeEvent(2, 4, 0);
  EXPECT_TRUE(test::RecordedBoxes::boxes().empty());
  EXPECT_NE(squawks(), nullptr);
  EXPECT_TRUE(gameLinkAnswers());
  ts3plugin_shutdown();
}

// The join's own disconnection stops the game link the join runs on; the
// join still connects, and the connection that follows opens a new link.
TEST_F(LifecycleTest, AServerJoinConnectsHoweverLateTheDisconnectionIsReported) {
  giveIdentity();
  connectHost();
  ts3plugin_init();
  for (int delay : {0, 120, 600}) {
    SCOPED_TRACE(delay);
    host_.setConnectionStatus(4);
    host_.reportStatusEvents(&ts3plugin_onConnectStatusChangeEvent, std::chrono::milliseconds(delay), 50ms);
    host_.clearCalls();
    tools::PipeClient game;
    ASSERT_TRUE(sendToGameLink(game, kJoin));
    ASSERT_TRUE(host_.waitForCalls(41, 1, 5s));
    ASSERT_TRUE(host_.waitForStatusEvents(5s));
    EXPECT_EQ(host_.argsOf(41), joinConnect());
    EXPECT_TRUE(gameLinkAnswers());
  }
  ts3plugin_shutdown();
}

TEST_F(LifecycleTest, ShutdownEndsAJoinThatWaitsForTheDisconnection) {
  connectHost();
  host_.setConnectionStatus(4, 4);  // the voice client never disconnects
  ts3plugin_init();
  tools::PipeClient game;
  ASSERT_TRUE(sendToGameLink(game, kJoin));
  ASSERT_TRUE(host_.waitForCalls(92, 2, 5s));
  ts3plugin_shutdown();
  EXPECT_EQ(host_.countOf(41), 0);
  EXPECT_EQ(logged("joinServerChannel: the plugin is shutting down; not joining"), 1);
}

// A join can arrive the moment start-up opens the game link of a client
// that is already connected. Start-up reads the identity before that; were
// it read after, ThreadSanitizer would report the two writes racing. The
// slow host calls place start-up's read between the join's disconnect and
// its own read, with nothing the two threads lock in between.
TEST_F(LifecycleTest, AJoinAsStartUpOpensTheGameLinkConnectsWithTheIdentity) {
  giveIdentity();
  connectHost();
  host_.setConnectionStatus(4, 0);
  host_.delaySlot(166, 300ms);  // the configuration path, read with the identity
  host_.delaySlot(42, 600ms);
  std::atomic<bool> joined{false};
  std::thread gameSide([&] {
    tools::PipeClient game;
    EXPECT_TRUE(sendToGameLink(game, kJoin));
    while (!joined) std::this_thread::sleep_for(1ms);
  });
  ts3plugin_init();
  EXPECT_TRUE(host_.waitForCalls(41, 1, 10s));
  joined = true;
  gameSide.join();
  EXPECT_EQ(host_.argsOf(41), joinConnect());
  ts3plugin_shutdown();
}

TEST_F(LifecycleTest, UnloadWithoutInitShowsTheNotLoadedBoxOnce) {
  onProcessAttach(nullptr);
  onProcessDetach();
  onProcessDetach();

  ASSERT_EQ(test::RecordedBoxes::boxes().size(), 1u);
  EXPECT_EQ(test::RecordedBoxes::boxes()[0].title, "VESK Message");
  EXPECT_EQ(test::RecordedBoxes::boxes()[0].style, 0x1010u);
  EXPECT_EQ(test::RecordedBoxes::boxes()[0].text,
            "VESK Plugin [1.0.14] was not loaded by TeamSpeak!\nThis may be due to an incompatible TeamSpeak "
            "version, or the plugin was not enabled.");
}

TEST_F(LifecycleTest, UnloadAfterInitAndShutdownShowsNothing) {
  onProcessAttach(nullptr);
  ts3plugin_init();
  ts3plugin_shutdown();
  onProcessDetach();
  EXPECT_TRUE(test::RecordedBoxes::boxes().empty());
}

}  // namespace
}  // namespace vesk
