// The game client library against the plugin, run in this process with the
// fake host over the real transport (a Unix socket on Linux, the named pipe
// under Wine). The process clock is faked, so that the plugin's 10-second
// silence rule and 15-second keep-alive take no time; the library's own
// timers are set to milliseconds.

#include <vesk/gameclient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gameclient/src/Bridge.h"
#include "gameclient/src/Text.h"
#include "plugin/core/LogFile.h"
#include "plugin/gamelink/KeepAlive.h"
#include "plugin/players/PlayerRegistry.h"
#include "bindings/api8/PluginExports.h"
#include "tests/support/FakeClock.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The plugin reports this id through the fake host, so every "handleGetClientID" answer below
// carries it as its one field, "[7]".
constexpr ClientId kOwnClientId = 7;
constexpr ConnectionHandle kConnection = test::InstalledHost::kConnection;

// Turns an event into one comparable string: the two link events become fixed markers, and a text
// becomes its name followed by each field in brackets, e.g. name "handleGetClientID" with field
// "7" gives "handleGetClientID [7]".
std::string describe(const vesk_gc_event& event) {
  switch (event.type) {
    case VESK_GC_EVENT_CONNECTED:
      return "(connected)";
    case VESK_GC_EVENT_DISCONNECTED:
      return "(disconnected)";
    case VESK_GC_EVENT_TEXT:
      break;
  }
  std::string text = event.text.name;
  for (std::size_t i = 0; i < event.text.field_count; ++i) text += std::string(" [") + event.text.fields[i] + "]";
  return text;
}

// What a client's callback received, described one event per entry.
class Events {
 public:
  // Matches the library's callback signature; user is the Events object handed over in
  // options.user. It locks because the library's thread calls it while the test thread reads the
  // list.
  static void record(const vesk_gc_event* event, void* user) {
    auto* self = static_cast<Events*>(user);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->events_.push_back(describe(*event));
  }

  // Returns a copy taken under the lock, so callers can compare or count it without holding the
  // mutex.
  Strings all() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  // Counts only exact matches of the whole description, so "(connected)" does not match
  // "(disconnected)".
  int count(const std::string& event) const {
    Strings seen = all();
    return static_cast<int>(std::count(seen.begin(), seen.end(), event));
  }
  // Polls for up to 10 s until at least times matching events have arrived; nothing is removed, so
  // earlier events keep counting towards later waits.
  bool waitFor(const std::string& event, int times = 1) const {
    return test::waitUntil([&] { return count(event) >= times; }, 10s);
  }
  // Lets a test start counting from a known point, e.g. after a handshake answer.
  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  Strings events_;
};

class GameClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateGameLink(linkDir_.path());
    host_.setOwnClientId(kOwnClientId);
    ts3plugin_init();  // connected already: the game link listens
  }
  // Closes every client still listed before the plugin goes; tests that close a client themselves
  // also remove it from clients_ so it is not closed a second time.
  void TearDown() override {
    for (vesk_gc_client* client : clients_) vesk_gc_close(client);
    ts3plugin_shutdown();
  }

  // A client with fast timers; events go to the callback when one is given.
  vesk_gc_client* create(Events* events = nullptr, int pingMs = 0) {
    // Starts from the library's defaults; ping 0 turns pinging off (a valid option, see
    // GameClientApiTest), and a 20 ms reconnect interval keeps the reconnect tests quick.
    vesk_gc_options options;
    vesk_gc_options_init(&options);
    options.ping_interval_ms = pingMs;
    options.reconnect_interval_ms = 20;
    if (events) {
      options.callback = &Events::record;
      options.user = events;
    }
    vesk_gc_client* client = nullptr;
    EXPECT_EQ(vesk_gc_create(&client, &options), VESK_GC_OK);
    clients_.push_back(client);
    return client;
  }

  // Waits up to 5 s for the link; a failure is recorded but the client is still returned.
  vesk_gc_client* connected(Events* events = nullptr, int pingMs = 0) {
    vesk_gc_client* client = create(events, pingMs);
    EXPECT_EQ(vesk_gc_connect(client, 5000), VESK_GC_OK);
    return client;
  }

  // The next event of a polling client, described, or the code instead.
  static std::string next(vesk_gc_client* client, int timeoutMs = 10000) {
    // On failure the code's own text is returned instead, so a mismatch shows which error occurred
    // rather than a bare number.
    vesk_gc_event event;
    int code = vesk_gc_receive(client, &event, timeoutMs);
    return code == VESK_GC_OK ? describe(event) : vesk_gc_strerror(code);
  }

  // The pointers refer into parameters, which outlive the call; with no parameters the count
  // passed is 0.
  static int send(vesk_gc_client* client, const char* procedure, const Strings& parameters = {}) {
    std::vector<const char*> texts;
    for (const std::string& parameter : parameters) texts.push_back(parameter.c_str());
    return vesk_gc_send(client, procedure, texts.data(), texts.size());
  }

  // Reads vesk.log from workDir_, where the plugin writes it, after flushing so that lines still
  // queued on the log's thread are included.
  Strings pluginLog() const {
    flushProcessLog();  // the log's own thread writes the file
    return test::messageLines(test::readFile(workDir_.file("vesk.log")));
  }

  // Unlike a prefix count, this needs the whole message line to match.
  bool pluginLogged(const std::string& line) const {
    Strings lines = pluginLog();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  test::TempDir workDir_{true};  // the plugin's log goes here
  test::TempDir linkDir_;
  // The plugin's process clock: it moves only when a test advances it.
  test::FakeClock clock_;
  test::InstalledHost host_;
  std::vector<vesk_gc_client*> clients_;
};

TEST_F(GameClientTest, AnswersArriveParsed) {
  vesk_gc_client* game = connected();
  EXPECT_EQ(vesk_gc_is_connected(game), 1);
  struct Case {
    const char* procedure;
    const char* answer;
  };
  const Case cases[] = {
      {"getPluginVersion", "handleGetPluginVersion [1.0.14]"},
      {"getClientID", "handleGetClientID [7]"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(send(game, c.procedure), VESK_GC_OK);
    EXPECT_EQ(next(game), c.answer) << c.procedure;
  }
  vesk_gc_event event;
  // A zero timeout returns at once; TIMEOUT here shows that no event beyond the two answers was
  // queued.
  EXPECT_EQ(vesk_gc_receive(game, &event, 0), VESK_GC_E_TIMEOUT);
}

TEST_F(GameClientTest, PushesOfARemoteRadioSpeakerReachTheCallback) {
  Events events;
  vesk_gc_client* game = connected(&events);
  ASSERT_EQ(send(game, "aliveStatus", {"1"}), VESK_GC_OK);
  ASSERT_EQ(send(game, "setPlayerList", {"12"}), VESK_GC_OK);
  ASSERT_EQ(send(game, "getPluginVersion"), VESK_GC_OK);  // answered once both are handled
  ASSERT_TRUE(events.waitFor("handleGetPluginVersion [1.0.14]"));

  // Another user's plugin sends these on the same connection the fake host reports; both the radio
  // and the talking update are expected to push a radioUpdate for player 12.
  ts3plugin_onPluginCommandEvent(kConnection, "vesk", "tsRadioUpdate:12,3000,1,radio_1,0.5,");
  ts3plugin_onPluginCommandEvent(kConnection, "vesk", "tsTalkingUpdate:12,1,");
  // Talk status 0 for client 12 is what produces remoteStopSpeaking with [0]; the volume field
  // arrives formatted with six decimals, "0.500000".
  ts3plugin_onTalkStatusChangeEvent(kConnection, 0, 0, 12);
  ASSERT_TRUE(events.waitFor("remoteStopSpeaking [12] [0]"));
  EXPECT_EQ(events.all(), (Strings{"handleGetPluginVersion [1.0.14]",
                                   "radioUpdate [12] [3000] [1] [radio_1] [0.500000]",
                                   "radioUpdate [12] [3000] [1] [radio_1] [0.500000]",
                                   "remoteStartSpeaking [12] [1]",
                                   "remoteStopSpeaking [12] [0]"}));
}

// The link goes away with the plugin's game link and comes back by itself;
// the game hears of both and is served again.
TEST_F(GameClientTest, ReconnectsWhenThePluginsGameLinkComesBack) {
  // Captureless lambdas convert to these plain function pointers, so each case can mix lambdas
  // with ts3plugin_shutdown itself.
  struct Case {
    const char* name;
    void (*stop)();
    void (*start)();
  };
  const Case cases[] = {
      {"the voice client left the server and came back",
       [] { ts3plugin_onConnectStatusChangeEvent(kConnection, 0, 0); },
       [] { ts3plugin_onConnectStatusChangeEvent(kConnection, 4, 0); }},
      {"the voice client restarted", &ts3plugin_shutdown, [] { ts3plugin_init(); }},
  };
  // Each case gets fresh Events and a fresh client; closing it and emptying clients_ at the end
  // keeps TearDown from closing it again.
  for (const Case& c : cases) {
    Events events;
    vesk_gc_client* game = connected(&events);
    c.stop();
    ASSERT_TRUE(events.waitFor("(disconnected)")) << c.name;
    // While the link is down a send fails immediately instead of being queued for later.
    EXPECT_EQ(send(game, "getPluginVersion"), VESK_GC_E_NOT_CONNECTED) << c.name;
    c.start();
    ASSERT_TRUE(events.waitFor("(connected)")) << c.name;
    EXPECT_EQ(vesk_gc_is_connected(game), 1);
    ASSERT_EQ(send(game, "getPluginVersion"), VESK_GC_OK);
    EXPECT_TRUE(events.waitFor("handleGetPluginVersion [1.0.14]")) << c.name;
    // Exactly one disconnection: the reconnect attempts in between are not reported as further
    // link changes.
    EXPECT_EQ(events.count("(disconnected)"), 1) << c.name;
    vesk_gc_close(game);
    clients_.clear();
  }
}

// A polling game sees the same two events, in order, from receive.
TEST_F(GameClientTest, PollingClientReceivesTheLinksChanges) {
  vesk_gc_client* game = connected();
  ts3plugin_onConnectStatusChangeEvent(kConnection, 0, 0);
  EXPECT_EQ(next(game), "(disconnected)");
  ts3plugin_onConnectStatusChangeEvent(kConnection, 4, 0);
  EXPECT_EQ(next(game), "(connected)");
  ASSERT_EQ(send(game, "getClientID"), VESK_GC_OK);
  EXPECT_EQ(next(game), "handleGetClientID [7]");
}

// Thirty seconds of the plugin's clock pass while the client pings: the
// pipe keeps it and the keep-alive watchdog never resets.
TEST_F(GameClientTest, PingKeepsTheLinkPastTheSilenceRule) {
  Events events;
  connected(&events, 10);
  // Each pass adds one second and waits until the plugin has recorded a ping at that second, so no
  // 10-second gap without a message can open over the 30 seconds.
  for (int second = 0; second < 30; ++second) {
    clock_.advance(1);
    ASSERT_TRUE(test::waitUntil([this] { return lastPingTime() == clock_.second(); })) << "second " << second;
  }
  // No events at all: the link was never dropped and reconnected.
  EXPECT_TRUE(events.all().empty());
  EXPECT_FALSE(pluginLogged("No message for 10 seconds, disconnecting"));
  EXPECT_FALSE(pluginLogged("No ping within last 15 seconds, performing reset on ALL values"));
}

// Without pings the plugin drops the client after 10 silent seconds, and
// the client connects again.
TEST_F(GameClientTest, ReconnectsAfterThePluginDroppedItForSilence) {
  Events events;
  vesk_gc_client* game = connected(&events);
  // Answered: the plugin counts the silence from here, not from a later second.
  ASSERT_EQ(send(game, "getPluginVersion"), VESK_GC_OK);
  ASSERT_TRUE(events.waitFor("handleGetPluginVersion [1.0.14]"));
  events.clear();
  // Eleven seconds exceed the plugin's 10-second silence rule; the client finds the link gone and
  // reconnects on its 20 ms interval.
  clock_.advance(11);
  ASSERT_TRUE(events.waitFor("(connected)"));
  EXPECT_EQ(events.all(), (Strings{"(disconnected)", "(connected)"}));
  EXPECT_TRUE(pluginLogged("No message for 10 seconds, disconnecting"));
  ASSERT_EQ(send(game, "getPluginVersion"), VESK_GC_OK);
  EXPECT_TRUE(events.waitFor("handleGetPluginVersion [1.0.14]"));
}

TEST_F(GameClientTest, ConnectRetriesUntilThePluginListens) {
  // With the plugin shut down nothing listens on the game link.
  ts3plugin_shutdown();
  vesk_gc_client* game = create();
  // Under Wine the library also looks for a native plugin's bridge, and
  // says so when there is none either.
  const bool underWine = std::string(vesk_gc_address(game)).find("under Wine") != std::string::npos;
  const int noPlugin = underWine ? VESK_GC_E_BRIDGE_MISSING : VESK_GC_E_NO_PLUGIN;
  // A zero timeout makes one attempt; with 300 ms the library retries on its 20 ms interval and
  // then gives up with the same code.
  EXPECT_EQ(vesk_gc_connect(game, 0), noPlugin);
  EXPECT_EQ(vesk_gc_connect(game, 300), noPlugin);
  EXPECT_EQ(vesk_gc_is_connected(game), 0);
  vesk_gc_event event;
  // An unconnected polling client is told so rather than waiting out the timeout.
  EXPECT_EQ(vesk_gc_receive(game, &event, 0), VESK_GC_E_NOT_CONNECTED);

  // The plugin starts 200 ms in, well inside the 10 s the connect below allows.
  std::thread voiceClient([] {
    std::this_thread::sleep_for(200ms);
    ts3plugin_init();
  });
  EXPECT_EQ(vesk_gc_connect(game, 10000), VESK_GC_OK);
  voiceClient.join();
  ASSERT_EQ(send(game, "getPluginVersion"), VESK_GC_OK);
  EXPECT_EQ(next(game), "handleGetPluginVersion [1.0.14]");
}

TEST_F(GameClientTest, SecondGameIsToldTheLinkIsBusyUntilTheFirstLeaves) {
  vesk_gc_client* first = connected();
  ASSERT_EQ(send(first, "getPluginVersion"), VESK_GC_OK);  // served: the plugin holds it
  ASSERT_EQ(next(first), "handleGetPluginVersion [1.0.14]");
  vesk_gc_client* second = create();
  // The plugin holds the first game, so the second is refused at once with BUSY rather than left
  // waiting.
  EXPECT_EQ(vesk_gc_connect(second, 0), VESK_GC_E_BUSY);

  vesk_gc_close(first);
  // The first client is closed here, so it leaves clients_.
  clients_.erase(clients_.begin());
  EXPECT_EQ(vesk_gc_connect(second, 5000), VESK_GC_OK);
  ASSERT_EQ(send(second, "getPluginVersion"), VESK_GC_OK);
  EXPECT_EQ(next(second), "handleGetPluginVersion [1.0.14]");
}

// Nothing that the text form cannot carry is sent; the checks come before
// the link is looked at, so they hold for an unconnected client too.
TEST_F(GameClientTest, RefusesWhatTheTextFormCannotCarry) {
  vesk_gc_client* game = create();
  // Four bytes are kept for "xy:,", so "xy:" + longest + "," is exactly VESK_GC_MAX_TEXT bytes;
  // one more zero makes it too long.
  const std::string longest(VESK_GC_MAX_TEXT - std::string("xy:,").size(), '0');
  struct Case {
    const char* name;
    const char* procedure;
    Strings parameters;
    int code;
  };
  // NOT_CONNECTED marks a case that passed every check: names need at least two characters and no
  // colon, parameters may hold colons or be empty but may not hold commas.
  const Case cases[] = {
      {"two-character name", "xy", {}, VESK_GC_E_NOT_CONNECTED},
      {"one-character name", "x", {}, VESK_GC_E_BAD_NAME},
      {"empty name", "", {"1"}, VESK_GC_E_BAD_NAME},
      {"colon in the name", "set:Muted", {}, VESK_GC_E_BAD_NAME},
      {"comma in a parameter", "setMuted", {"12", "1,2"}, VESK_GC_E_BAD_PARAMETER},
      {"colon and empty parameters", "xy", {"a:b", "", ""}, VESK_GC_E_NOT_CONNECTED},
      {"longest text", "xy", {longest}, VESK_GC_E_NOT_CONNECTED},
      {"one byte longer", "xy", {longest + "0"}, VESK_GC_E_TOO_LONG},
  };
  for (const Case& c : cases) EXPECT_EQ(send(game, c.procedure, c.parameters), c.code) << c.name;
  // A null name or a null parameter pointer is refused as invalid, apart from the name and
  // parameter rules.
  EXPECT_EQ(vesk_gc_send(game, nullptr, nullptr, 0), VESK_GC_E_INVALID);
  const char* none[] = {nullptr};
  EXPECT_EQ(vesk_gc_send(game, "xy", none, 1), VESK_GC_E_INVALID);

  struct TextCase {
    const char* name;
    std::string text;
    int code;
  };
  // Raw texts need a colon after a name of at least two characters, may not hold a zero byte, and
  // "xy:" plus MAX-3 zeros is exactly the limit.
  const TextCase texts[] = {
      {"name and colon", "xy:", VESK_GC_E_NOT_CONNECTED},
      {"no colon", "getPluginVersion", VESK_GC_E_BAD_NAME},
      {"colon too early", "x:getPluginVersion", VESK_GC_E_BAD_NAME},
      {"zero byte", std::string("xy:1\0,2,", 8), VESK_GC_E_ZERO_BYTE},
      {"longest text", "xy:" + std::string(VESK_GC_MAX_TEXT - 3, '0'), VESK_GC_E_NOT_CONNECTED},
      {"one byte longer", "xy:" + std::string(VESK_GC_MAX_TEXT - 2, '0'), VESK_GC_E_TOO_LONG},
  };
  for (const TextCase& c : texts) EXPECT_EQ(vesk_gc_send_text(game, c.text.data(), c.text.size()), c.code) << c.name;
}

// The longest text the library lets through reaches the plugin whole: its
// last parameter, behind 10 kB of leading zeros, is read.
TEST_F(GameClientTest, LongestTextIsReadWholeByThePlugin) {
  vesk_gc_client* game = connected();
  // Zeros fill the text to exactly VESK_GC_MAX_TEXT bytes; the plugin reads the leading zeros and
  // 42 as player 42.
  std::string id = std::string(VESK_GC_MAX_TEXT - std::string("setPlayerList:42,").size(), '0') + "42";
  ASSERT_EQ(send(game, "setPlayerList", {id}), VESK_GC_OK);
  ASSERT_EQ(send(game, "getPluginVersion"), VESK_GC_OK);
  ASSERT_EQ(next(game), "handleGetPluginVersion [1.0.14]");
  // The registry is locked before looking the player up.
  std::lock_guard<PlayerRegistry> guard(playerRegistry());
  EXPECT_NE(playerRegistry().find(42), nullptr);
}

// Several game threads send at once while the library's thread delivers:
// every request is answered, none is mixed with another.
TEST_F(GameClientTest, ThreadsSendConcurrently) {
  Events events;
  // A 1 ms ping makes the library's pings interleave with the threads' sends.
  vesk_gc_client* game = connected(&events, 1);
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([game] {
      // Odd i asks for the version and even i for the client id: 25 of each per thread, 100 of
      // each over the four threads.
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(send(game, i % 2 ? "getPluginVersion" : "getClientID"), VESK_GC_OK);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(events.waitFor("handleGetPluginVersion [1.0.14]", kThreads * kEach / 2));
  ASSERT_TRUE(events.waitFor("handleGetClientID [7]", kThreads * kEach / 2));
  // The total matches the number of requests, so no answer was duplicated, split into two or
  // merged with another.
  EXPECT_EQ(events.all().size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(GameClientApiTest, OptionsAndArgumentsAreChecked) {
  // A non-null start value shows below that a failed create sets the client back to null.
  vesk_gc_client* client = reinterpret_cast<vesk_gc_client*>(1);
  vesk_gc_options options;
  struct Case {
    const char* name;
    int pingMs;
    int reconnectMs;
    int code;
  };
  // The ping interval may be 0 or up to 9000 ms, under the plugin's 10-second silence rule; the
  // reconnect interval must be positive.
  const Case cases[] = {
      {"no ping", 0, 1, VESK_GC_OK},
      {"slowest ping that keeps the link", 9000, 500, VESK_GC_OK},
      {"ping too slow for the silence rule", 9001, 500, VESK_GC_E_INVALID},
      {"negative ping", -1, 500, VESK_GC_E_INVALID},
      {"no reconnect interval", 5000, 0, VESK_GC_E_INVALID},
  };
  for (const Case& c : cases) {
    vesk_gc_options_init(&options);
    options.ping_interval_ms = c.pingMs;
    options.reconnect_interval_ms = c.reconnectMs;
    EXPECT_EQ(vesk_gc_create(&client, &options), c.code) << c.name;
    EXPECT_EQ(client == nullptr, c.code != VESK_GC_OK) << c.name;
    vesk_gc_close(client);
  }

  ASSERT_EQ(vesk_gc_create(&client, nullptr), VESK_GC_OK);
  vesk_gc_event event;
  // Negative timeouts and null output or text pointers are rejected as invalid.
  EXPECT_EQ(vesk_gc_connect(client, -1), VESK_GC_E_INVALID);
  EXPECT_EQ(vesk_gc_receive(client, nullptr, 0), VESK_GC_E_INVALID);
  EXPECT_EQ(vesk_gc_receive(client, &event, -1), VESK_GC_E_INVALID);
  EXPECT_EQ(vesk_gc_send_text(client, nullptr, 0), VESK_GC_E_INVALID);
  vesk_gc_close(client);

  // The options still hold the last case's values (ping 5000, reconnect 0), so the reconnect
  // interval is reset to a valid 500 before adding a callback.
  options.callback = &Events::record;
  options.reconnect_interval_ms = 500;
  ASSERT_EQ(vesk_gc_create(&client, &options), VESK_GC_OK);
  // A client with a callback cannot also be polled.
  EXPECT_EQ(vesk_gc_receive(client, &event, 0), VESK_GC_E_CALLBACK_SET);
  vesk_gc_close(client);

  // The error codes run contiguously from VESK_GC_E_BRIDGE_STALE up to VESK_GC_OK, and each has
  // its own text; 1 is outside that range.
  for (int code = VESK_GC_E_BRIDGE_STALE; code <= VESK_GC_OK; ++code) {
    EXPECT_STRNE(vesk_gc_strerror(code), "unknown code") << code;
  }
  EXPECT_STREQ(vesk_gc_strerror(1), "unknown code");
}

TEST(GameClientTextTest, PluginTextsSplitIntoNameAndFields) {
  struct Case {
    std::string bytes;
    const char* whole;
    const char* name;
    Strings fields;
  };
  // A closing zero byte is not part of whole; a trailing comma ends the last field without adding
  // an empty one; only the first colon splits, later ones stay in the fields; a text without a
  // colon is all name, with no fields.
  const Case cases[] = {
      {std::string("handleGetPluginVersion:1.0.14,\0", 31), "handleGetPluginVersion:1.0.14,", "handleGetPluginVersion",
       {"1.0.14"}},
      {"setTxInfo:", "setTxInfo:", "setTxInfo", {}},
      {"xy:,", "xy:,", "xy", {""}},
      {"xy:a,,b", "xy:a,,b", "xy", {"a", "", "b"}},
      {"xy:a:b,c,", "xy:a:b,c,", "xy", {"a:b", "c"}},
      {"noColon", "noColon", "noColon", {}},
  };
  // One parser is reused for every case, so each parse must replace the previous result.
  gameclient::ParsedText parsed;
  for (const Case& c : cases) {
    parsed.parse(c.bytes);
    const vesk_gc_text& text = parsed.text();
    EXPECT_STREQ(text.whole, c.whole);
    EXPECT_STREQ(text.name, c.name) << c.whole;
    EXPECT_EQ(Strings(text.fields, text.fields + text.field_count), c.fields) << c.whole;
  }
}

TEST(GameClientBridgeTest, TheBridgeFileIsReadOnlyWhenWellFormed) {
  const std::string secret(64, 'a');
  struct Case {
    const char* name;
    std::string text;
    int port;  // 0: refused
  };
  // Accepted files carry a port from 1 to 65535 in plain decimal and a secret of exactly 64
  // hexadecimal characters, in either order, with CRLF or a missing final newline allowed and
  // lines starting with # skipped.
  const Case cases[] = {
      {"as the plugin writes it", "# comment\nport=41234\nsecret=" + secret + "\n", 41234},
      {"any order, CRLF, no final newline", "secret=" + secret + "\r\nport=1", 1},
      {"highest port", "port=65535\nsecret=" + secret, 65535},
      {"port 0", "port=0\nsecret=" + secret, 0},
      {"port too high", "port=65536\nsecret=" + secret, 0},
      {"port not a number", "port=12a\nsecret=" + secret, 0},
      {"no port", "secret=" + secret, 0},
      {"secret too short", "port=1\nsecret=" + secret.substr(1), 0},
      {"secret not hexadecimal", "port=1\nsecret=" + secret.substr(1) + "g", 0},
      {"no secret", "port=1\n", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    gameclient::BridgeFile file;
    EXPECT_EQ(gameclient::parseBridgeFile(c.text, &file), c.port != 0) << c.name;
    if (c.port == 0) continue;
    EXPECT_EQ(file.port, c.port) << c.name;
    EXPECT_EQ(file.secret, secret) << c.name;
  }
}

// The plugin's byte stream, taken apart as the bridge link reads it: texts
// whole whatever the pieces, a text too long for the buffer dropped.
TEST(GameClientBridgeTest, TheStreamSplitsIntoTheTextsAtTheirZeroBytes) {
  using Next = gameclient::StreamSplitter::Next;
  // A buffer of 8 bytes, so a text of 9 bytes including its zero does not fit.
  gameclient::StreamSplitter splitter(8);
  std::vector<std::string> out;
  // Drains every complete text until the splitter needs more bytes; an oversized text is recorded
  // as a marker instead of its bytes.
  auto takeAll = [&] {
    std::string_view text;
    for (Next next; (next = splitter.next(&text)) != Next::NeedMore;) {
      out.push_back(next == Next::Oversized ? "(oversized)" : std::string(text));
    }
  };
  // Copies only as many bytes as the buffer has room for, draining first each time so that taken
  // texts free space.
  auto feed = [&](const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      takeAll();
      std::size_t count = std::min(splitter.spaceLeft(), bytes.size() - at);
      bytes.copy(splitter.space(), count, at);
      splitter.added(count);
      at += count;
    }
    takeAll();
  };
  // "ab:\0" is complete, while "cd" stays in the buffer until the next feed completes it as
  // "cde:\0".
  feed(std::string("ab:\0cd", 6));
  feed(std::string("e:\0", 3));
  feed(std::string("1234567:\0x:\0", 12));  // 9 bytes with its zero: one too many
  // The oversized text is dropped up to its zero byte, and the splitter picks up again with "x:\0"
  // right after it.
  EXPECT_EQ(out, (std::vector<std::string>{std::string("ab:\0", 4), std::string("cde:\0", 5), "(oversized)",
                                           std::string("x:\0", 3)}));
}

}  // namespace
}  // namespace vesk
