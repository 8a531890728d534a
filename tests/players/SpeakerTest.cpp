// How remote speakers are heard: the channel binding of their records and
// the decision between silence, direct speech and radio, against the
// simulated engine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/exchange/Ts3CommManager.h"
#include "plugin/players/PlayerRegistry.h"
#include "plugin/players/SpeakerChannels.h"
#include "plugin/voice/ChannelClientMap.h"
#include "plugin/voice/DistanceRolloff.h"
#include "plugin/voice/EngineHooks.h"
#include "plugin/voice/SoundLibrary.h"
#include "tests/support/BoundEngine.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

namespace vesk {
namespace {

using Strings = std::vector<std::string>;
// The client id most tests declare as the remote speaker.
constexpr ClientId kSpeaker = 5;

// Binds the fake host to the simulated engine, installs a Ts3CommManager as data manager and sets
// up a fresh sound library. Records can then reach their channel, the local player and the squawk
// sounds.
class SpeakerTest : public ::testing::Test {
 protected:
  SpeakerTest() {
    host_.setAudioSystem(engine_.system());
    setDataManager(&manager_);
    std::lock_guard<std::mutex> guard(soundLibraryLock());
    soundLibrary() = std::make_unique<SoundLibrary>();
  }
  // Records are cleared first, while the data manager and sound library still exist.
  // withdrawFromEngine then takes the remaining engine callbacks off.
  ~SpeakerTest() override {
    {
      std::lock_guard<PlayerRegistry> guard(playerRegistry());
      playerRegistry().clear();
    }
    setDataManager(nullptr);
    {
      std::lock_guard<std::mutex> guard(soundLibraryLock());
      soundLibrary().reset();
    }
    withdrawFromEngine();
  }

  // A record for the client, with a voice channel the voice client made.
  FMOD::Channel* declareSpeaker(ClientId id, int channelIndex) {
    {
      std::lock_guard<PlayerRegistry> guard(playerRegistry());
      playerRegistry().addOrMark(id);
    }
    // The channel is started on the engine first and then reported to the plugin the way the voice
    // client reports it, which binds it to the record.
    FMOD::Channel* channel = sim::startChannel(engine_.system(), channelIndex);
    onSpeakerChannelCreated(host_.kConnection, id, channel);
    return channel;
  }

  // Runs body on the client's record under the registry and record locks.
  template <typename Body>
  void withSpeaker(ClientId id, Body body) {
    // Locks the registry before the record, the order used throughout these tests.
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    Player* player = playerRegistry().find(id);
    ASSERT_NE(player, nullptr);
    std::lock_guard<Player> playerGuard(*player);
    body(*player);
  }

  template <typename Body>
  void withLocal(Body body) {
    // The local player belongs to the manager and has its own lock, taken without the registry's.
    Player& local = *manager_.getLocalPlayer();
    std::lock_guard<Player> guard(local);
    body(local);
  }

  // The squawks sounding now, by name.
  Strings squawks() const {
    // Every channel playing a sound counts as a squawk, and voice channels carry no sound, so they
    // are skipped. A squawk is named squawk-on if its sound is the library's squawk-on sound, and
    // squawk-off otherwise.
    Strings names;
    for (FMOD::Channel* channel : sim::channels(engine_.system())) {
      sim::ChannelState state = engine_.state(channel);
      if (!state.sound) continue;
      std::lock_guard<std::mutex> guard(soundLibraryLock());
      auto* library = static_cast<SoundLibrary*>(soundLibrary().get());
      names.push_back(state.sound == library->findSound(kSquawkOn)->sound ? kSquawkOn : kSquawkOff);
    }
    return names;
  }

  // A voice has its radio chain when any DSP is attached to its channel.
  bool chainOn(FMOD::Channel* voice) const { return !engine_.state(voice).dsps.empty(); }

  // The speaker starts a talk spurt on radio 100, which the listener
  // receives at full signal and volume.
  void startRadioSpurt(ClientId id, float directVolume = 0.0f) {
    // The listener receives only 100, so the spurt is on a received frequency.
    withLocal([](Player& local) { local.frequencies = {100}; });
    withSpeaker(id, [&](Player& player) {
      player.transmitting = 1;
      player.frequency = 100;
      player.signalStrength = 1.0f;
      player.radioVolume = 1.0f;
      player.directVolume = directVolume;
      // startSpeaking is called last, once every value it decides on is in place.
      player.startSpeaking();
    });
  }

  test::LogCapture log_;
  test::InstalledHost host_;
  test::BoundEngine engine_;
  Ts3CommManager manager_{std::chrono::hours(24)};
};

TEST_F(SpeakerTest, AChannelOfAnUndeclaredClientIsLeftToTheVoiceClient) {
  // Client 9 has no record.
  FMOD::Channel* channel = sim::startChannel(engine_.system(), 3);
  onSpeakerChannelCreated(host_.kConnection, 9, channel);
  sim::ChannelState state = engine_.state(channel);
  // Volume, callback, rolloff and map entry are all left untouched.
  EXPECT_EQ(state.volume, 1.0f);
  EXPECT_EQ(state.callback, nullptr);
  EXPECT_EQ(sim::rolloffCallback(engine_.system()), nullptr);
  std::lock_guard<std::mutex> guard(channelClientLock());
  EXPECT_FALSE(channelClientMap().contains(channel));
}

TEST_F(SpeakerTest, ADeclaredClientsChannelIsBoundSilencedMappedAndWatched) {
  FMOD::Channel* channel = declareSpeaker(kSpeaker, 3);

  sim::ChannelState state = engine_.state(channel);
  // The channel is silenced at once and given the end callback, and the engine's distance rolloff
  // is installed, all before any speech decides a volume.
  EXPECT_EQ(state.volume, 0.0f);
  EXPECT_EQ(state.callback, &Vesk_BlockFmodEndChannel);
  EXPECT_EQ(sim::rolloffCallback(engine_.system()), &distanceRolloff);
  {
    std::lock_guard<std::mutex> guard(channelClientLock());
    EXPECT_EQ(channelClientMap().find(channel), std::optional<ClientId>(kSpeaker));
  }
  withSpeaker(kSpeaker, [&](Player& player) {
    EXPECT_EQ(player.getChannel(), channel);
    player.updateSpeaker();  // not talking yet: stays silent
  });
  EXPECT_EQ(engine_.state(channel).volume, 0.0f);
  EXPECT_EQ(host_.countOf(40), 0);
}

TEST_F(SpeakerTest, TheEnginesEndCallbackUnbindsTheRecordAndForgetsTheChannel) {
  FMOD::Channel* first = declareSpeaker(kSpeaker, 3);
  FMOD::Channel* second = sim::startChannel(engine_.system(), 4);
  onSpeakerChannelCreated(host_.kConnection, kSpeaker, second);  // replaces the binding
  withSpeaker(kSpeaker, [&](Player& player) { EXPECT_EQ(player.getChannel(), second); });

  // The engine's reports are taken by the next thread that takes the
  // registry's lock.
  sim::endChannel(first);  // no record holds it any more: only its map entry goes
  withSpeaker(kSpeaker, [&](Player& player) { EXPECT_EQ(player.getChannel(), second); });
  // No unbind was logged when the first channel ended.
  EXPECT_EQ(log_.countStartingWith("Setting player["), 0);
  // Ending the bound channel clears the record's channel, index and audio system, and the unbind
  // is logged.
  sim::endChannel(second);

  withSpeaker(kSpeaker, [&](Player& player) {
    EXPECT_EQ(player.getChannel(), nullptr);
    EXPECT_EQ(player.channelIndex, kNoChannel);
    EXPECT_EQ(player.audioSystem, nullptr);
  });
  EXPECT_EQ(log_.count("Setting player[5] channel NULL"), 1);
  std::lock_guard<std::mutex> guard(channelClientLock());
  EXPECT_EQ(channelClientMap().size(), 0u);
}

// A record that goes (a dead speaker, a sweep) takes its end callback back,
// so nothing else would ever remove the channel's entry.
TEST_F(SpeakerTest, ARecordThatGoesWhileItsChannelPlaysTakesTheChannelsEntryWithIt) {
  FMOD::Channel* channel = declareSpeaker(kSpeaker, 3);
  {
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    playerRegistry().clear();
  }
  EXPECT_EQ(engine_.state(channel).callback, nullptr);
  std::lock_guard<std::mutex> guard(channelClientLock());
  EXPECT_FALSE(channelClientMap().contains(channel));
}

TEST_F(SpeakerTest, OnlyTheChannelsEndUnbindsItsSpeaker) {
  struct Case {
    int type;  // what the engine reports through the channel callback
    bool unbinds;
  };
  const Case cases[] = {{0, true}, {1, false}, {2, false}, {3, false}};  // end, virtual voice, sync point, occlusion
  for (const Case& c : cases) {
    FMOD::Channel* channel = declareSpeaker(kSpeaker, 3);
    const int unboundBefore = log_.count("Setting player[5] channel NULL");

    // signalChannel drives the installed channel callback with the given type, which must answer
    // FMOD_OK for each type.
    EXPECT_EQ(sim::signalChannel(channel, c.type), FMOD_OK) << c.type;

    withSpeaker(kSpeaker, [&](Player& player) {
      EXPECT_EQ(player.getChannel(), c.unbinds ? nullptr : channel) << c.type;
    });
    EXPECT_EQ(log_.count("Setting player[5] channel NULL") - unboundBefore, c.unbinds ? 1 : 0) << c.type;
    // A speaker still bound keeps the distance curve.
    EXPECT_FLOAT_EQ(sim::evaluateRolloff(channel, 12.0f), c.unbinds ? 1.0f : 0.7f) << c.type;
    // Ending the channel unbinds the record if it is still bound, so each round binds a fresh
    // channel.
    sim::endChannel(channel);
  }
}

// The engine's entry points, but reading wave data waits until the test
// lets it go: a callback that reads them stays running meanwhile.
class HeldWaveData {
 public:
  // Copies the simulated entry points and swaps in the held wave-data read. held is set before the
  // API is installed, so no read slips through.
  HeldWaveData() : api_(sim::simulatedEngineApi()) {
    {
      std::lock_guard<std::mutex> guard(mutex());
      held() = true;
    }
    api_.Channel_GetWaveData = &heldGetWaveData;
    useEngineApiForTesting(&api_);
  }
  // Releases first so that a read still waiting can finish, then restores the plain simulated API.
  ~HeldWaveData() {
    release();
    useEngineApiForTesting(&sim::simulatedEngineApi());
  }
  void release() {
    std::lock_guard<std::mutex> guard(mutex());
    held() = false;
    changed().notify_all();
  }

 private:
  // The state is static because heldGetWaveData is a plain function pointer with no instance to
  // reach.
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static std::condition_variable& changed() {
    static std::condition_variable instance;
    return instance;
  }
  static bool& held() {
    static bool instance;
    return instance;
  }
  // Blocks until released, then forwards to the simulated read.
  static FMOD_RESULT VESK_ENGINE_CALL heldGetWaveData(FMOD_CHANNEL* channel, float* samples, int count, int side) {
    {
      std::unique_lock<std::mutex> lock(mutex());
      changed().wait(lock, [] { return !held(); });
    }
    return sim::simulatedEngineApi().Channel_GetWaveData(channel, samples, count, side);
  }

  EngineApi api_;
};

TEST_F(SpeakerTest, WithdrawingFromTheEngineTakesEveryCallbackOffAndWaitsForOneStillRunning) {
  // Two speakers give two channels with end callbacks, plus the system's rolloff callback.
  FMOD::Channel* evaluated = declareSpeaker(kSpeaker, 3);
  FMOD::Channel* playing = declareSpeaker(6, 4);
  // Only the callback is held, not the engine's lock, which the withdrawal
  // takes to call the engine.
  sim::setCallbacksUnderEngineLock(false);
  HeldWaveData held;
  std::atomic<bool> withdrawn{false};
  // Runs the rolloff on its own thread, where it stays inside the callback, blocked in the
  // wave-data read.
  std::thread engineThread([&] { sim::evaluateRolloff(evaluated, 3.0f); });
  // Waits until the plugin counts exactly one callback running.
  EXPECT_TRUE(test::waitUntil([] { return engineCallbacksRunning() == 1; }, std::chrono::seconds(5)));
  std::thread hostThread([&] {
    withdrawFromEngine();
    withdrawn = true;
  });
  // The withdrawal takes the playing channel's callback off while the other callback is still
  // running.
  EXPECT_TRUE(test::waitUntil([&] { return engine_.state(playing).callback == nullptr; }, std::chrono::seconds(5)));
  // The withdrawal has not returned, because it waits for the running callback.
  EXPECT_FALSE(withdrawn);
  held.release();
  engineThread.join();
  hostThread.join();

  // Once the callback returns, the withdrawal finishes. No rolloff and no channel callback is
  // left, and no engine call was made on a handle that was gone.
  EXPECT_TRUE(withdrawn);
  EXPECT_EQ(sim::rolloffCallback(engine_.system()), nullptr);
  EXPECT_TRUE(sim::installedCallbacks().empty());
  EXPECT_TRUE(sim::deadHandleCalls().empty());
}

TEST_F(SpeakerTest, AChannelTheEngineNoLongerResolvesCountsAsNone) {
  FMOD::Channel* channel = declareSpeaker(kSpeaker, 3);
  channel->stop();  // gone without a callback: its index resolves to nothing
  withSpeaker(kSpeaker, [&](Player& player) {
    EXPECT_EQ(player.getChannel(), nullptr);
    // With no channel, startSpeaking still records the spurt but places nothing.
    player.startSpeaking();
    EXPECT_EQ(player.talking, 1);
  });
  EXPECT_EQ(host_.countOf(40), 0);
}

TEST_F(SpeakerTest, StartSpeakingDecidesBetweenSilenceDirectSpeechAndRadio) {
  struct Case {
    const char* name;
    int transmitting;
    int frequency;        // the speaker's; the local listener receives 100 and 200
    int localTransmits;   // the local user's frequency while transmitting; 0 = not transmitting
    float signal, radioVolume, directVolume;
    int deaf;
    const char* placedAt;  // host slot 40, or "" for not placed
    float volume;
    bool chain;
    Strings squawks;
  };
  // Radio is chosen only when the speaker transmits on a received frequency with signal and radio
  // volume above 0, and the listener is not deaf and not transmitting on that same frequency. The
  // voice is then placed at the radio position 7,8,9 and gets its chain and squawk-on. The volumes
  // fit radio volume times signal times 0.8: 0.9 × 1 × 0.8 = 0.72 and 1 × 0.5 × 0.8 = 0.4.
  // Otherwise it is direct speech at 1,2,3 with the direct volume, and a direct volume of 0 leaves
  // the voice unplaced and silent.
  const Case cases[] = {
      {"direct", 0, 100, 0, 1.0f, 0.9f, 0.6f, 0, "9,5,1,2,3", 0.6f, false, {}},
      {"direct, silent", 0, 100, 0, 1.0f, 0.9f, 0.0f, 0, "", 0.0f, false, {}},
      {"radio", 1, 100, 0, 1.0f, 0.9f, 0.6f, 0, "9,5,7,8,9", 0.72f, true, {kSquawkOn}},
      {"radio, weak signal", 1, 200, 0, 0.5f, 1.0f, 0.6f, 0, "9,5,7,8,9", 0.4f, true, {kSquawkOn}},
      {"radio without signal", 1, 100, 0, 0.0f, 0.9f, 0.6f, 0, "9,5,1,2,3", 0.6f, false, {}},
      {"radio without volume", 1, 100, 0, 1.0f, 0.0f, 0.6f, 0, "9,5,1,2,3", 0.6f, false, {}},
      {"radio, neither heard", 1, 100, 0, 1.0f, 0.0f, 0.0f, 0, "", 0.0f, false, {}},
      {"frequency not received", 1, 300, 0, 1.0f, 0.9f, 0.6f, 0, "9,5,1,2,3", 0.6f, false, {}},
      {"listener transmits on it", 1, 100, 100, 1.0f, 0.9f, 0.6f, 0, "9,5,1,2,3", 0.6f, false, {}},
      {"listener transmits elsewhere", 1, 100, 200, 1.0f, 0.9f, 0.6f, 0, "9,5,7,8,9", 0.72f, true, {kSquawkOn}},
      {"listener deaf to radio", 1, 100, 0, 1.0f, 0.9f, 0.6f, 1, "9,5,1,2,3", 0.6f, false, {}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> guard(soundLibraryLock());
      soundLibrary() = std::make_unique<SoundLibrary>();  // the last case's squawk stops
    }
    // Declared anew in each case, since the previous case cleared the registry, and the channel
    // starts silenced.
    FMOD::Channel* voice = declareSpeaker(kSpeaker, 3);
    withLocal([&](Player& local) {
      local.frequencies = {100, 200};
      local.transmitting = c.localTransmits != 0;
      local.frequency = c.localTransmits;
      local.deaf = c.deaf;
    });
    host_.clearCalls();
    withSpeaker(kSpeaker, [&](Player& player) {
      player.setPosition(1.0f, 2.0f, 3.0f);
      player.setRadioPosition(7.0f, 8.0f, 9.0f);
      player.transmitting = c.transmitting;
      player.frequency = c.frequency;
      player.signalStrength = c.signal;
      player.radioVolume = c.radioVolume;
      player.directVolume = c.directVolume;
      player.startSpeaking();
      EXPECT_EQ(player.talking, 1) << c.name;
      EXPECT_EQ(player.squawking, c.squawks.empty() ? 0 : 1) << c.name;
    });

    // An empty placedAt means slot 40 got no call.
    EXPECT_EQ(host_.argsOf(40), *c.placedAt ? Strings{c.placedAt} : Strings{}) << c.name;
    EXPECT_FLOAT_EQ(engine_.state(voice).volume, c.volume) << c.name;
    EXPECT_EQ(chainOn(voice), c.chain) << c.name;
    EXPECT_EQ(squawks(), c.squawks) << c.name;

    // Clearing releases the record and its chain, so each case starts alone.
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    playerRegistry().clear();
  }
}

TEST_F(SpeakerTest, TheEndOfARadioSpurtTakesTheChainOffSquawksAndUnbinds) {
  FMOD::Channel* voice = declareSpeaker(kSpeaker, 3);
  startRadioSpurt(kSpeaker);
  ASSERT_TRUE(chainOn(voice));
  withSpeaker(kSpeaker, [&](Player& player) {
    // Stopping a radio spurt unbinds the channel and clears talking, transmitting and squawking.
    player.stopSpeaking();

    EXPECT_EQ(player.getChannel(), nullptr);
    EXPECT_EQ(player.talking, 0);
    EXPECT_EQ(player.transmitting, 0);
    EXPECT_EQ(player.squawking, 0);
  });
  EXPECT_FALSE(chainOn(voice));
  // No DSP stays alive anywhere in the engine, so the chain was released and not just detached.
  EXPECT_EQ(sim::liveDspCount(), 0);
  // The squawk-off sound now plays.
  EXPECT_EQ(squawks(), Strings{kSquawkOff});
}

TEST_F(SpeakerTest, TheListenerKeyingTheSpeakersFrequencyEndsTheRadioWithASquawk) {
  FMOD::Channel* voice = declareSpeaker(kSpeaker, 3);
  startRadioSpurt(kSpeaker, 0.5f);
  withLocal([](Player& local) {
    local.transmitting = 1;
    local.frequency = 100;
  });
  host_.clearCalls();
  // updateSpeaker re-decides with the listener now transmitting on 100.
  withSpeaker(kSpeaker, [&](Player& player) { player.updateSpeaker(); });

  EXPECT_EQ(squawks(), Strings{kSquawkOff});
  EXPECT_FALSE(chainOn(voice));
  // The voice is placed directly at its unset position 0,0,0 with the direct volume 0.5.
  EXPECT_EQ(host_.argsOf(40), Strings{"9,5,0,0,0"});
  EXPECT_FLOAT_EQ(engine_.state(voice).volume, 0.5f);
}

// From the speaker's next change after the listener turns deaf, the radio
// speaker is direct speech: no chain, no hiss, the end squawk; hearing
// again, the next change brings the radio back.
TEST_F(SpeakerTest, AListenerWhoTurnsDeafMidSpurtHearsTheRadioSpeakerDirectlyFromItsNextChange) {
  FMOD::Channel* voice = declareSpeaker(kSpeaker, 3);
  withSpeaker(kSpeaker, [](Player& player) {
    player.setPosition(1.0f, 2.0f, 3.0f);
    player.setRadioPosition(7.0f, 8.0f, 9.0f);
  });
  startRadioSpurt(kSpeaker, 0.5f);
  ASSERT_TRUE(chainOn(voice));
  ASSERT_EQ(squawks(), Strings{kSquawkOn});

  withLocal([](Player& local) { local.deaf = 1; });
  host_.clearCalls();
  withSpeaker(kSpeaker, [](Player& player) {
    // The deafness set above takes effect only at this updateSpeaker call.
    player.updateSpeaker();
    EXPECT_EQ(player.squawking, 0);
  });
  EXPECT_FALSE(chainOn(voice));
  EXPECT_EQ(sim::liveDspCount(), 0) << "the radio hiss plays on";
  EXPECT_EQ(squawks(), Strings{kSquawkOff});
  // The voice moves from the radio position to its direct position 1,2,3 at the direct volume 0.5.
  EXPECT_EQ(host_.argsOf(40), Strings{"9,5,1,2,3"});
  EXPECT_FLOAT_EQ(engine_.state(voice).volume, 0.5f);

  withLocal([](Player& local) { local.deaf = 0; });
  host_.clearCalls();
  withSpeaker(kSpeaker, [](Player& player) { player.updateSpeaker(); });
  EXPECT_TRUE(chainOn(voice));
  EXPECT_EQ(squawks(), Strings{kSquawkOn});
  // Back on radio at 1 × 1 × 0.8 = 0.8, and placed at 7,8,9 again.
  EXPECT_FLOAT_EQ(engine_.state(voice).volume, 0.8f);
  EXPECT_EQ(host_.argsOf(40).back(), "9,5,7,8,9");
}

TEST_F(SpeakerTest, TwoSpeakersOnOneFrequencyHaveTheirOwnChainsAndShareTheSquawkChannel) {
  FMOD::Channel* first = declareSpeaker(5, 3);
  FMOD::Channel* second = declareSpeaker(6, 4);
  for (ClientId id : {5, 6}) {
    startRadioSpurt(id);
    withSpeaker(id, [](Player& player) { EXPECT_EQ(player.squawking, 1); });
  }
  EXPECT_TRUE(chainOn(first));
  EXPECT_TRUE(chainOn(second));
  // Each speaker has its own first DSP.
  EXPECT_NE(engine_.state(first).dsps[0], engine_.state(second).dsps[0]);
  EXPECT_EQ(squawks(), Strings{kSquawkOn});  // the second cut the first
}

TEST_F(SpeakerTest, SilenceReportedAfterTheChannelEndedKeepsTheSpurtForTheNextChannel) {
  FMOD::Channel* voice = declareSpeaker(kSpeaker, 3);
  withSpeaker(kSpeaker, [](Player& player) {
    player.directVolume = 0.8f;
    player.startSpeaking();
  });
  // The channel ends while the spurt is still on.
  sim::endChannel(voice);
  withSpeaker(kSpeaker, [](Player& player) {
    player.stopSpeaking();
    // A stop with no bound channel leaves talking at 1.
    EXPECT_EQ(player.talking, 1);
  });

  FMOD::Channel* next = sim::startChannel(engine_.system(), 4);
  // A new channel reported for the same speaker binds to the record.
  onSpeakerChannelCreated(host_.kConnection, kSpeaker, next);
  withSpeaker(kSpeaker, [](Player& player) { player.updateSpeaker(); });
  // The kept spurt gives the new channel the direct volume 0.8.
  EXPECT_FLOAT_EQ(engine_.state(next).volume, 0.8f);
}

TEST_F(SpeakerTest, ReleasingARecordTakesItsChainOffAndHandsTheChannelBack) {
  FMOD::Channel* voice = declareSpeaker(kSpeaker, 3);
  startRadioSpurt(kSpeaker);
  host_.clearCalls();
  {
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    playerRegistry().clear();
  }
  sim::ChannelState state = engine_.state(voice);
  // The chain and the end callback are gone from a channel that still plays, and the client is
  // unmuted and centred.
  EXPECT_TRUE(state.dsps.empty());
  EXPECT_EQ(state.callback, nullptr);
  EXPECT_EQ(sim::liveDspCount(), 0);
  EXPECT_EQ(host_.argsOf(60), Strings{"9,5"});
  EXPECT_EQ(host_.argsOf(40), Strings{"9,5,0,0,0"});
}

TEST_F(SpeakerTest, WithoutEngineNoChannelIsTaken) {
  // The record is made with no engine API installed.
  useEngineApiForTesting(nullptr);
  {
    std::lock_guard<PlayerRegistry> guard(playerRegistry());
    playerRegistry().addOrMark(kSpeaker);
  }
  useEngineApiForTesting(&sim::simulatedEngineApi());
  // Starting the channel itself needs the simulated API.
  FMOD::Channel* channel = sim::startChannel(engine_.system(), 3);
  useEngineApiForTesting(nullptr);
  // Reported with no engine API, the channel is neither silenced nor bound to the record.
  onSpeakerChannelCreated(host_.kConnection, kSpeaker, channel);
  useEngineApiForTesting(&sim::simulatedEngineApi());
  EXPECT_EQ(engine_.state(channel).volume, 1.0f);
  withSpeaker(kSpeaker, [](Player& player) { EXPECT_EQ(player.getChannel(), nullptr); });
}

}  // namespace
}  // namespace vesk
