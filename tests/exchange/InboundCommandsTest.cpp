// What other users' plugins send and what the voice client reports about
// talking, through the plugin's own procedure table.

#include "plugin/exchange/InboundCommands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/gamelink/PipeServer.h"
#include "plugin/shell/Procedures.h"
#include "tests/support/BoundEngine.h"
#include "tests/support/FakeClock.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LocalUser.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordedBoxes.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
// The own client id the fake host reports. Commands that name 7 as their sender are dropped, and
// talk events for 7 are the local user's own.
constexpr ClientId kReceiverId = 7;

// Each test starts with the fake host answering kReceiverId, the plugin's procedures registered,
// and a RecordingServer in game slot 0, so every text meant for the game lands in game().texts().
// Members are built in declaration order and destroyed in reverse, so the log capture outlives
// every other member.
class InboundCommandsTest : public ::testing::Test {
 protected:
  InboundCommandsTest() {
    host_.setOwnClientId(kReceiverId);
    registerProcedures(procedures_);
    setProcedureRegistry(&procedures_);
    // Reset so that a version box shown by an earlier test does not stop this test's newer-version
    // box from appearing.
    versionWarningShown() = 0;
    // The raw pointer is taken before ownership moves into slot 0, and it stays usable while slot
    // 0 holds this server.
    auto server = std::make_unique<test::RecordingServer>();
    game_ = server.get();
    exchangeMessageServer(0, std::move(server));
  }
  // Undoes the constructor in reverse order, and runs before any member is destroyed.
  ~InboundCommandsTest() override {
    exchangeMessageServer(0, nullptr);
    setProcedureRegistry(nullptr);
  }

  static std::vector<test::Box>& boxes() { return test::RecordedBoxes::boxes(); }

  // A command from another user's plugin, as the voice client delivers it.
  void command(const std::string& text) { local_.manager().processPluginCommand(9, text.c_str()); }

  // Adds each id to the player registry as the game's player list would, holding the registry's
  // own lock as every registry access in these tests does.
  void declare(std::initializer_list<ClientId> ids) {
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    for (ClientId id : ids) playerRegistry().addOrMark(id);
  }

  // A record exists only for ids that were declared and not since removed, for instance by a death
  // update.
  bool hasRecord(ClientId id) {
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    return playerRegistry().find(id) != nullptr;
  }

  // The game's view: a connected server that records what it is sent.
  test::RecordingServer& game() { return *game_; }

  test::LogCapture log_;
  test::RecordedBoxes boxes_;
  test::InstalledHost host_;
  test::BoundEngine engine_;
  test::LocalUser local_;
  ProcedureRegistry procedures_;
  // Not owning: slot 0 owns the server after the constructor.
  test::RecordingServer* game_ = nullptr;
};

// The game side here is a real pipe: isolateGameLink points it at a temporary directory, and a
// PipeClient reads what the plugin writes.
TEST_F(InboundCommandsTest, ASpeakersTalkSpurtReachesTheGameThroughTheGameLinkInOrder) {
  test::TempDir linkDir;
  test::isolateGameLink(linkDir.path());
  auto server = std::make_unique<PipeServer>();
  // openMessageSource answers 1 when the pipe is open, and without an open pipe no client could
  // connect.
  ASSERT_EQ(server->openMessageSource(), 1);
  PipeServer* pipe = server.get();
  exchangeMessageServer(0, std::move(server));
  tools::PipeClient client;
  std::string error;
  // Connecting is retried for up to two seconds, since the server may not be listening at once.
  ASSERT_TRUE(test::waitUntil([&] { return client.connect(&error); }, 2s)) << error;
  ASSERT_TRUE(test::waitUntil([pipe] { return pipe->isConnected() == 1; }));
  // Reads one message, waiting up to five seconds. A timeout yields "(nothing)", so the comparison
  // fails with a readable value instead of blocking.
  auto next = [&client] {
    std::string text;
    return client.receive(&text, 5s) == tools::PipeClient::Receive::Message ? text : "(nothing)";
  };

  declare({5});
  // The radio is set before the talk update, so the game is told the speaker's radio first:
  // radioUpdate comes ahead of remoteStartSpeaking.
  local_.withRecord(5, [](Player* speaker) { speaker->setRadio(42, 3, "ABC", 0.5f); });
  // The sender +5 and status 01 still parse as 5 and 1, yet the game gets remoteStartSpeaking with
  // the text unchanged.
  command("tsTalkingUpdate:+5,01,");
  // Each message over the pipe ends with its terminating NUL.
  EXPECT_EQ(next(), std::string("radioUpdate:5,42,3,ABC,0.500000,") + '\0');
  EXPECT_EQ(next(), std::string("remoteStartSpeaking:+5,01,") + '\0');  // the texts as received
  local_.withRecord(5, [](Player* speaker) {
    EXPECT_EQ(speaker->transmitting, 1);
    EXPECT_EQ(speaker->talking, 1);
  });

  // Status 0 for speaker 5 ends the spurt: the game is told remoteStopSpeaking and the record
  // stops transmitting.
  onTalkStatusChange(0, 5);
  EXPECT_EQ(next(), std::string("remoteStopSpeaking:5,0,") + '\0');
  local_.withRecord(5, [](Player* speaker) { EXPECT_EQ(speaker->transmitting, 0); });
}

// Only status 1 for the own id sends a tsTalkingUpdate to other plugins, carrying the local
// transmitting flag. Statuses 0 and 2 add no call under 172.
TEST_F(InboundCommandsTest, TheOwnClientTalkingIsToldToOtherPluginsAndItsSilenceIsNot) {
  local_.with([](Player& local) { local.transmitting = 1; });
  onTalkStatusChange(1, kReceiverId);
  EXPECT_EQ(host_.argsOf(172), Strings{"9,vesk-id,tsTalkingUpdate:7,1,,0"});
  host_.clearCalls();
  onTalkStatusChange(0, kReceiverId);
  onTalkStatusChange(2, kReceiverId);
  EXPECT_EQ(host_.countOf(172), 0);
}

// Status 1 for a known speaker reapplies its directVolume to its voice channel. Status 0 clears
// talking and the channel and tells the game.
TEST_F(InboundCommandsTest, TalkEventsOfAKnownSpeakerRefreshOrEndItAndOthersChangeNothing) {
  declare({5});
  FMOD::Channel* voice = sim::startChannel(engine_.system(), 3);
  local_.withRecord(5, [&](Player* speaker) {
    speaker->setChannel(voice);
    speaker->talking = 1;
    speaker->directVolume = 0.5f;
  });
  // This event sets the channel volume to 0.5, taken from directVolume.
  onTalkStatusChange(1, 5);
  EXPECT_FLOAT_EQ(engine_.state(voice).volume, 0.5f);
  onTalkStatusChange(1, 6);  // no record
  onTalkStatusChange(3, 5);  // no such status
  EXPECT_TRUE(game().texts().empty());
  onTalkStatusChange(0, 5);
  EXPECT_EQ(game().texts(), Strings{"remoteStopSpeaking:5,0,"});
  local_.withRecord(5, [](Player* speaker) {
    EXPECT_EQ(speaker->talking, 0);
    EXPECT_EQ(speaker->getChannel(), nullptr);
  });
}

// The local record starts with alive 0, so the first announcement leaves frequency at 0 and sends
// nothing to the game.
TEST_F(InboundCommandsTest, RadioAnnouncementsCountOnlyWhileTheLocalCharacterLives) {
  declare({5});
  command("tsRadioUpdate:5,42,3,ABC,0.500000,");
  local_.withRecord(5, [](Player* speaker) { EXPECT_EQ(speaker->frequency, 0); });
  EXPECT_TRUE(game().texts().empty());

  // Once the local character lives, only id 5 is stored and forwarded, because it has a record and
  // is not the own id.
  local_.with([](Player& local) { local.alive = 1; });
  command("tsRadioUpdate:5,42,3,ABC,0.500000,");
  command("tsRadioUpdate:6,43,3,ABC,0.500000,");  // no record: not remembered
  command("tsRadioUpdate:7,44,3,ABC,0.500000,");  // the own id
  local_.withRecord(5, [](Player* speaker) {
    EXPECT_EQ(speaker->frequency, 42);
    EXPECT_EQ(speaker->radioCode, 3);
    EXPECT_EQ(speaker->radioId, "ABC");
    EXPECT_EQ(speaker->radioValue, 0.5f);
  });
  EXPECT_EQ(game().texts(), Strings{"radioUpdate:5,42,3,ABC,0.500000,"});
}

// Each case starts from an empty registry, cleared at the end of the loop, and from freshly
// cleared host calls. The calls under 59 and 60 are compared with the case's muted and unmuted
// lists. For "living speaker dies", record 5 with alive 1 is removed and 59 gets "9,5" twice. For
// a stranger, whether id 6 was declared and the local alive flag decide between one call under 59,
// one under 60, or none.
TEST_F(InboundCommandsTest, DeathMutesAndRemovesALivingSpeakerAndSortsOutTheOthers) {
  struct Case {
    const char* name;
    bool record;
    int recordAlive;
    int localAlive;
    bool othersDeclared;
    const char* text;
    bool recordAfter;
    int aliveAfter;
    Strings muted, unmuted;
  };
  const Case cases[] = {
      // Muted at once, and left muted by the record's release.
      {"living speaker dies", true, 1, 1, false, "tsAliveUpdate:5,0,", false, 0, {"9,5", "9,5"}, {}},
      {"dead speaker dies again", true, 0, 1, false, "tsAliveUpdate:5,0,", true, 0, {}, {}},
      {"speaker lives", true, 0, 1, false, "tsAliveUpdate:5,1,", true, 1, {}, {}},
      {"stranger dies, listener dead", false, 0, 0, true, "tsAliveUpdate:5,0,", false, 0, {}, {"9,5"}},
      {"stranger dies, listener alive", false, 0, 1, true, "tsAliveUpdate:5,0,", false, 0, {"9,5"}, {}},
      {"stranger lives", false, 0, 1, true, "tsAliveUpdate:5,1,", false, 0, {}, {}},
      {"stranger dies, nobody declared", false, 0, 1, false, "tsAliveUpdate:5,0,", false, 0, {}, {}},
  };
  for (const Case& c : cases) {
    if (c.record) declare({5});
    if (c.othersDeclared) declare({6});
    if (c.record) local_.withRecord(5, [&](Player* speaker) { speaker->alive = c.recordAlive; });
    local_.with([&](Player& local) { local.alive = c.localAlive; });
    host_.clearCalls();

    command(c.text);

    EXPECT_EQ(hasRecord(5), c.recordAfter) << c.name;
    if (c.recordAfter) local_.withRecord(5, [&](Player* speaker) { EXPECT_EQ(speaker->alive, c.aliveAfter) << c.name; });
    EXPECT_EQ(host_.argsOf(59), c.muted) << c.name;
    EXPECT_EQ(host_.argsOf(60), c.unmuted) << c.name;
    // Clearing under the registry lock removes ids 5 and 6, so the next case's declarations start
    // fresh.
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    playerRegistry().clear();
  }
}

// After the death the record is gone, so a later talk update from 5 reaches no record and tells
// the game nothing until 5 is declared again.
TEST_F(InboundCommandsTest, ATransmittingSpeakerWhoDiesFallsSilentAndIsIgnoredUntilListedAgain) {
  declare({5});
  FMOD::Channel* voice = sim::startChannel(engine_.system(), 3);
  local_.withRecord(5, [&](Player* speaker) {
    speaker->setChannel(voice);
    speaker->alive = 1;
    speaker->talking = 1;
    speaker->transmitting = 1;
    speaker->directVolume = 0.8f;
  });
  command("tsAliveUpdate:5,0,");
  // The voice channel is silenced at once, going from directVolume 0.8 to 0.
  EXPECT_EQ(engine_.state(voice).volume, 0.0f);
  EXPECT_FALSE(hasRecord(5));

  command("tsTalkingUpdate:5,1,");
  EXPECT_TRUE(game().texts().empty());
}

// Versions compare part by part from the first. Against local 1.0.14, 0.9.20 is older despite its
// larger last part, and 1.1.0 is newer.
TEST_F(InboundCommandsTest, ANewerVersionIsAnnouncedOnceAndAnOlderOneLoggedWithTheNickname) {
  host_.setClientNickname(12, "Pvt Older");
  // An equal version logs nothing.
  command("tsVersion:12,1,0,14");
  EXPECT_TRUE(log_.lines().empty());
  for (const char* older : {"tsVersion:12,1,0,13", "tsVersion:12,0,9,20", "tsVersion:12,0,0,14"}) command(older);
  EXPECT_EQ(log_.lines(), (Strings{"Version Discrepency Detected: U:[Pvt Older],I:[12],V:[1.0.13]",
                                   "Version Discrepency Detected: U:[Pvt Older],I:[12],V:[0.9.20]",
                                   "Version Discrepency Detected: U:[Pvt Older],I:[12],V:[0.0.14]"}));
  command("tsVersion:13,1,0,13");  // no nickname for 13: nothing logged
  EXPECT_EQ(log_.lines().size(), 3u);
  // No host allocation is left outstanding after these commands, whether a nickname was found or
  // not.
  EXPECT_EQ(host_.outstandingAllocations(), 0);
  EXPECT_TRUE(boxes().empty());

  // Three newer versions show one box, and its text names the first of them, 1.0.15, beside the
  // local version.
  for (const char* newer : {"tsVersion:12,1,0,15", "tsVersion:12,1,1,0", "tsVersion:12,2,0,0"}) command(newer);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "VESK Version Error");
  EXPECT_EQ(boxes()[0].style, 0x10u);
  EXPECT_EQ(boxes()[0].text,
            "A newer version of the VESK plugin is currently being used on this server.\n"
            "Local Version:\t1.0.14\nRemote Version:\t1.0.15");
  command("tsVersion:12,1,0,13");
  EXPECT_EQ(log_.lines().size(), 3u);  // nothing more once warned
}

// Ids run past 32767 on long-lived servers; other plugins may write them
// signed or unsigned.
TEST_F(InboundCommandsTest, SendersAreNamedByTheLow16BitsOfTheirIdAndOnly0AndTheOwnIdAreIgnored) {
  struct Case {
    std::string sender;
    bool heard;
  };
  const Case cases[] = {
      {"40000", true},
      {"-25536", true},   // 40000 written signed
      {"0", false},
      {"65536", false},   // 0 in the low 16 bits
      {"40001", false},   // the own id
      {"-25535", false},  // the own id written signed
  };
  // The own id is set above 32767, so both its unsigned and signed spellings are tried.
  host_.setOwnClientId(40001);
  // The local character lives, so radio updates are accepted.
  local_.with([](Player& local) { local.alive = 1; });
  for (const Case& c : cases) {
    // The game may list the own id too: it must not be taken for a sender.
    declare({40000, 40001});
    game().clear();

    command("tsRadioUpdate:" + c.sender + ",42,3,ABC,0.5,");
    command("tsTalkingUpdate:" + c.sender + ",1,");
    command("tsAliveUpdate:" + c.sender + ",1,");

    const std::string radio = "radioUpdate:40000,42,3,ABC,0.500000,";
    // A heard sender gives two radioUpdate texts, one from tsRadioUpdate and one ahead of the
    // start of talking. Then comes remoteStartSpeaking with the sender written as received, for
    // example "-25536,1,".
    const Strings told = c.heard ? Strings{radio, radio, "remoteStartSpeaking:" + c.sender + ",1,"} : Strings{};
    EXPECT_EQ(game().texts(), told) << c.sender;
    local_.withRecord(40000, [&](Player* speaker) {
      EXPECT_EQ(speaker->frequency, c.heard ? 42 : 0) << c.sender;
      EXPECT_EQ(speaker->transmitting, c.heard ? 1 : 0) << c.sender;
      EXPECT_EQ(speaker->alive, c.heard ? 1 : 0) << c.sender;
    });
    // The own record is never changed, whichever spelling names it.
    local_.withRecord(40001, [&](Player* own) {
      EXPECT_EQ(own->frequency, 0) << c.sender;
      EXPECT_EQ(own->alive, 0) << c.sender;
    });
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    playerRegistry().clear();
  }
}

// Message boxes that stay open until the test closes them, as a real box
// stays until the user closes it.
class HeldBoxes {
 public:
  // The state is static because show is a plain function pointer. Construction resets the shared
  // count, reopens the gate, and then routes message boxes to show.
  HeldBoxes() {
    state().shown = 0;
    state().closed = false;
    platform::setMessageBoxHook(&show);
  }
  // Closing first lets any thread still blocked in show return before the hook is removed.
  ~HeldBoxes() {
    closeAll();
    platform::setMessageBoxHook(nullptr);
  }
  HeldBoxes(const HeldBoxes&) = delete;
  HeldBoxes& operator=(const HeldBoxes&) = delete;

  static int shown() {
    std::lock_guard<std::mutex> guard(state().mutex);
    return state().shown;
  }
  // closed is set under the lock so a waiter cannot miss it. From then on every show returns at
  // once, until a new HeldBoxes resets the state.
  static void closeAll() {
    {
      std::lock_guard<std::mutex> guard(state().mutex);
      state().closed = true;
    }
    state().changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int shown = 0;
    bool closed = false;
  };
  // A function-local static, built on first use and shared by all callers.
  static State& state() {
    static State held;
    return held;
  }
  // Counts the box, then blocks the calling thread until closeAll. The title, text and style are
  // ignored.
  static void show(const char*, const char*, unsigned) {
    std::unique_lock<std::mutex> lock(state().mutex);
    ++state().shown;
    state().changed.wait(lock, [] { return state().closed; });
  }
};

// The first newer version holds its box open. The wait's result is not asserted, since the second
// delivery may block behind the first until closeAll. Once both threads finish, only one box may
// have been shown.
TEST_F(InboundCommandsTest, TwoNewerVersionsAtOnceShowOneBox) {
  HeldBoxes held;
  std::thread first([&] { command("tsVersion:12,1,0,15"); });
  ASSERT_TRUE(test::waitUntil([] { return HeldBoxes::shown() == 1; }));
  std::atomic<bool> secondDone{false};
  std::thread second([&] {
    command("tsVersion:13,2,0,0");
    secondDone = true;
  });
  // The second delivery returns, or opens a box of its own.
  test::waitUntil([&] { return secondDone || HeldBoxes::shown() > 1; });
  // Releases the first box, and any second one, so both threads can be joined.
  HeldBoxes::closeAll();
  first.join();
  second.join();
  EXPECT_EQ(HeldBoxes::shown(), 1);
}

// Record 5 and the local character are alive, so a well-formed command would change something, and
// each case must leave transmitting, frequency, alive and the calls under 59 and 60 as they were.
// Only commands short of parameters log an "Ignored a" line. Senders that are not numbers, are 0,
// are negative or are thousands of digits long are dropped silently.
TEST_F(InboundCommandsTest, MalformedCommandsFromOtherUsersChangeNothing) {
  struct Case {
    std::string text;
    bool logged;
  };
  // 5000 digits, far beyond any integer type.
  const std::string huge(5000, '9');
  const Case cases[] = {
      {"tsTalkingUpdate:", true},
      {"tsTalkingUpdate:5,", true},
      {"tsRadioUpdate:5,42,3,", true},
      {"tsAliveUpdate:5,", true},
      {"tsVersion:5,2,0", true},
      {"tsTalkingUpdate:abc,1,", false},
      {"tsTalkingUpdate:0,1,", false},
      {"tsTalkingUpdate:-5,1,", false},
      {"tsTalkingUpdate:" + huge + ",1,", false},
      {"tsAliveUpdate:" + huge + ",1,", false},
      {"tsRadioUpdate:65535,1,1,x,1,", false},
      {"tsVersion:", true},
      {"tsVersion:x,y,z,w", false},
  };
  declare({5});
  local_.with([](Player& local) { local.alive = 1; });
  local_.withRecord(5, [](Player* speaker) { speaker->alive = 1; });
  for (const Case& c : cases) {
    int before = log_.countStartingWith("Ignored a ");
    host_.clearCalls();
    command(c.text);
    EXPECT_EQ(log_.countStartingWith("Ignored a ") - before, c.logged ? 1 : 0) << c.text;
    local_.withRecord(5, [&](Player* speaker) {
      EXPECT_EQ(speaker->transmitting, 0) << c.text;
      EXPECT_EQ(speaker->frequency, 0) << c.text;
      EXPECT_EQ(speaker->alive, 1) << c.text;
    });
    EXPECT_EQ(host_.countOf(59) + host_.countOf(60), 0) << c.text;
  }
  EXPECT_TRUE(game().texts().empty());
  EXPECT_TRUE(boxes().empty());
  // "tsRadioUpdate:5,42,3," splits into 5, 42 and 3, and the trailing comma adds no fourth value,
  // so it carries 3 of 5.
  EXPECT_EQ(log_.count("Ignored a tsRadioUpdate command from another plugin: it carries 3 of its 5 parameters"), 1);
}

// A 6000-character radio id is stored whole and forwarded, and only the start of the game text is
// compared.
TEST_F(InboundCommandsTest, AHugeRadioIdIsKeptAndReportedWithoutOverrun) {
  declare({5});
  local_.with([](Player& local) { local.alive = 1; });
  const std::string id(6000, 'R');
  command("tsRadioUpdate:5,1,2," + id + ",0.5,");
  local_.withRecord(5, [&](Player* speaker) { EXPECT_EQ(speaker->radioId, id); });
  ASSERT_EQ(game().texts().size(), 1u);
  EXPECT_EQ(game().texts()[0].rfind("radioUpdate:5,1,2,RRR", 0), 0u);
}

// One user in the channel cannot grow the log: each kind of line that
// commands cause is held to ten a minute, and the count of the rest follows
// once the minute is over. The game's own texts are not limited.
TEST_F(InboundCommandsTest, LinesThatOtherUsersCommandsCauseAreLimitedForEachKind) {
  struct Case {
    const char* command;
    const char* line;
    const char* kind;
  };
  const Case cases[] = {
      {"no colon", "INVALID DATA", "INVALID DATA"},
      {"tsAliveUpdate:5,", "Ignored a tsAliveUpdate command from another plugin: it carries 1 of its 2 parameters",
       "Ignored a %s command from another plugin: it carries %zu of its %u parameters"},
      {"tsVersion:12,1,0,13", "Version Discrepency Detected: U:[Pvt Older],I:[12],V:[1.0.13]",
       "Version Discrepency Detected: U:[%s],I:[%d],V:[%d.%d.%d]"},
  };
  host_.setClientNickname(12, "Pvt Older");
  test::FakeClock clock;
  for (const Case& c : cases) {
    for (int i = 0; i < 25; ++i) command(c.command);
    EXPECT_EQ(log_.count(c.line), 10) << c.command;
    clock.advance(60);
    command(c.command);
    EXPECT_EQ(log_.count(c.line), 11) << c.command;
    EXPECT_EQ(log_.count("Suppressed 15 more lines \"" + std::string(c.kind) +
                         "\": other users' input logs at most 10 a minute"),
              1)
        << c.command;
  }
  const int fromOthers = log_.count("INVALID DATA");
  // A Message built directly from a text without a colon, as the game would send it, adds its own
  // INVALID DATA line.
  Message fromGame("no colon");
  EXPECT_EQ(log_.count("INVALID DATA"), fromOthers + 1);
}

}  // namespace
}  // namespace vesk
