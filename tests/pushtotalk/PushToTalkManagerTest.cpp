// Push-to-talk driven pass by pass with keys the test presses, against the
// fake host, the simulated engine's squawks and the local player record.

#include "plugin/pushtotalk/PushToTalkManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/gamelink/ProcedureRegistry.h"
#include "plugin/pushtotalk/KeyboardManager.h"
#include "plugin/shell/Procedures.h"
#include "plugin/voice/SoundLibrary.h"
#include "tests/support/BoundEngine.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LocalUser.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LosableKeyboard.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/Wait.h"

namespace vesk {
namespace {

using Strings = std::vector<std::string>;
constexpr int kSpace = 0x39;
constexpr int kCapsLock = 0x3A;  // 58
constexpr int kF1 = 0x3B;        // 59
constexpr int kF2 = 0x3C;
constexpr int kLeftCtrl = 0x1D;

// Keys a test holds down.
class TestKeys final : public KeyStates {
 public:
  // Returns 0x80 for a held key and 0 otherwise. The atomics let the push-to-talk thread read
  // while the test thread writes.
  std::uint8_t keyState(std::uint8_t key) const override { return down_[key].load() ? 0x80 : 0x00; }
  // Replaces the whole held set rather than adding to it: every key not listed is released, so
  // hold({}) lets go of everything. The manager hears of nothing here, because this class does not
  // override setChangeListener; a pass has to read the keys itself.
  void hold(const std::vector<int>& keys) {
    for (auto& key : down_) key = false;
    for (int key : keys) down_[static_cast<std::size_t>(key)] = true;
  }

 private:
  // Value-initialized, so all 256 keys start released.
  std::array<std::atomic<bool>, 256> down_{};
};

// Keys a test holds down that announce each change, as the keyboard
// reader does.
class AnnouncedKeys final : public KeyStates {
 public:
  // Hands back the stored snapshot byte as it is, so a held key reads as kKeyDown.
  std::uint8_t keyState(std::uint8_t key) const override { return down_[key].load(); }
  // Takes the same mutex as hold, so the listener cannot be replaced while keysChanged is running
  // on it.
  bool setChangeListener(KeyChangeListener* listener) override {
    std::lock_guard<std::mutex> guard(mutex_);
    listener_ = listener;
    return true;
  }
  // Announces once on every call, even when the held set has not changed. The held-up test relies
  // on this: its extra hold({}) still counts as a change.
  void hold(const std::vector<int>& keys) {
    KeySnapshot snapshot{};
    for (int key : keys) snapshot[static_cast<std::size_t>(key)] = kKeyDown;
    // The keys are stored before the listener is told, so a pass that calls keyState after
    // keysChanged finds the new keys.
    for (std::size_t key = 0; key < kKeyCount; ++key) down_[key] = snapshot[key];
    std::lock_guard<std::mutex> guard(mutex_);
    // Until the manager registers itself, a change only updates the stored bytes and is announced
    // to no one.
    if (listener_) listener_->keysChanged(snapshot);
  }

 private:
  std::array<std::atomic<std::uint8_t>, kKeyCount> down_{};
  std::mutex mutex_;
  KeyChangeListener* listener_ = nullptr;
};

// The fixture's own manager, ptt_, is run by hand through runCycle or started as a thread. Several
// tests build their own manager instead and share only the host, engine, player record and game
// server.
class PushToTalkManagerTest : public ::testing::Test {
 protected:
  PushToTalkManagerTest() {
    // Client id 7 shows up as the first field of the tsRadioUpdate text the start announcement
    // carries.
    host_.setOwnClientId(7);
    host_.setAudioSystem(engine_.system());
    // Each radio's frequency, code, id and value come back as setTxInfo fields. For example, radio
    // 0 gives "setTxInfo:100,1,RADIO-A,1.500000,". The position of a radio key in the list picks
    // the radio: the first entry picks RADIO-A, the second RADIO-B.
    local_.with([](Player& local) {
      local.alive = 1;
      local.radios.resize(2);
      local.radios[0].frequency = 100;
      local.radios[0].radioCode = 1;
      local.radios[0].radioId = "RADIO-A";
      local.radios[0].radioValue = 1.5f;
      local.radios[1].frequency = 200;
      local.radios[1].radioCode = 2;
      local.radios[1].radioId = "RADIO-B";
      local.radios[1].radioValue = 2.5f;
    });
    {
      // squawk() compares channel sounds against this library, so each fixture needs one in place
      // before any pass.
      std::lock_guard<std::mutex> guard(soundLibraryLock());
      soundLibrary() = std::make_unique<SoundLibrary>();
    }
    auto game = std::make_unique<test::RecordingServer>();
    // A raw pointer is kept for reading what was sent, while ownership passes to message server
    // slot 0. The destructor empties that slot again.
    game_ = game.get();
    exchangeMessageServer(0, std::move(game));
    // Caps Lock alone selects the first radio, and Ctrl+F1 the second.
    setRadioKeys({{kCapsLock, 0}, {kF1, kModifierCtrl}});
    // Drops the calls made during setup, so counts in the tests cover only what the passes do.
    host_.clearCalls();
  }
  ~PushToTalkManagerTest() override {
    exchangeMessageServer(0, nullptr);
    std::lock_guard<std::mutex> guard(soundLibraryLock());
    soundLibrary().reset();
  }

  // The list is locked for the whole replacement, so a running thread never sees a half-filled
  // list.
  void setRadioKeys(std::initializer_list<RadioKey> keys) {
    std::lock_guard<LockedList<RadioKey>> guard(ptt_.radioKeys());
    ptt_.radioKeys().clear();
    for (const RadioKey& key : keys) ptt_.radioKeys().append(key);
  }

  // Holds the keys through one pass of the push-to-talk thread.
  void pass(const std::vector<int>& keys) {
    // The keys are in place before the pass reads them; TestKeys never announces, so the pass is
    // the only reader.
    keys_.hold(keys);
    ptt_.runCycle();
  }

  // The squawk sounding now: "", SQUAWK_ON or SQUAWK_OFF.
  std::string squawk() const {
    // Holding the library lock keeps the library from being swapped out while its sounds are
    // compared.
    std::lock_guard<std::mutex> guard(soundLibraryLock());
    auto* library = static_cast<SoundLibrary*>(soundLibrary().get());
    // Returns on the first channel whose sound is either squawk. A channel playing anything else
    // is ignored, and with no such channel the result is empty.
    for (FMOD::Channel* channel : sim::channels(engine_.system())) {
      sim::ChannelState state = engine_.state(channel);
      if (state.sound == library->findSound(kSquawkOn)->sound) return kSquawkOn;
      if (state.sound == library->findSound(kSquawkOff)->sound) return kSquawkOff;
    }
    return "";
  }

  int transmitting() {
    return local_.with([](Player& local) { return local.transmitting; });
  }

  // Members are built in declaration order. keys_ therefore exists before ptt_, which takes it by
  // reference, and is destroyed after it.
  test::LogCapture log_;
  test::InstalledHost host_;
  test::BoundEngine engine_;
  test::LocalUser local_;
  test::RecordingServer* game_ = nullptr;
  TestKeys keys_;
  PushToTalkManager ptt_{keys_};
};

TEST_F(PushToTalkManagerTest, KeySequencesStartAndEndTransmissions) {
  struct Pass {
    std::vector<int> keys;
    int transmitting;
    const char* squawk;
  };
  struct Case {
    const char* name;
    int mainKey;
    int localFrequency;  // the radio selected before the keys
    std::vector<RadioKey> radioKeys;
    std::vector<Pass> passes;
    Strings txInfo;
    Strings capture;  // slot 67, property 10
  };
  // Matches the fixture's default radio keys, for the cases that do not test the list itself.
  const std::vector<RadioKey> standard{{kCapsLock, 0}, {kF1, kModifierCtrl}};
  // Worked examples. In "an entry without key keeps its radio's place", Caps Lock is the second
  // entry, so it transmits on radio B ("200,2,RADIO-B"). In "radio key without a radio", F2 is the
  // third entry, but the player has only two radios, so nothing happens. Main-key transmissions
  // send no setTxInfo text.
  const Case cases[] = {
      {"main key", kSpace, 100, standard,
       {{{kSpace}, 1, kSquawkOn}, {{kSpace}, 1, kSquawkOn}, {{}, 0, kSquawkOff}}, {}, {"9,10,0", "9,10,1"}},
      {"radio key", 0, 0, standard,
       {{{kCapsLock}, 1, kSquawkOn}, {{}, 0, kSquawkOff}}, {"setTxInfo:100,1,RADIO-A,1.500000,"}, {"9,10,0", "9,10,1"}},
      {"radio key without its modifier, then with it", 0, 0, standard,
       {{{kF1}, 0, ""}, {{kF1, kLeftCtrl}, 1, kSquawkOn}, {{}, 0, kSquawkOff}},
       {"setTxInfo:200,2,RADIO-B,2.500000,"}, {"9,10,0", "9,10,1"}},
      {"radio key without a radio", 0, 0, {{kCapsLock, 0}, {kF1, 0}, {kF2, 0}}, {{{kF2}, 0, ""}, {{}, 0, ""}}, {}, {}},
      {"radio key while the main key is held", kSpace, 100, standard,
       {{{kSpace}, 1, kSquawkOn}, {{kSpace, kF1, kLeftCtrl}, 1, kSquawkOn}, {{}, 0, kSquawkOff}}, {}, {"9,10,0", "9,10,1"}},
      {"modifier released before the key", 0, 0, {{kF1, kModifierCtrl}},
       {{{kF1, kLeftCtrl}, 1, kSquawkOn}, {{kF1}, 1, kSquawkOn}, {{}, 1, kSquawkOn}, {{kLeftCtrl}, 0, kSquawkOff}},
       {"setTxInfo:100,1,RADIO-A,1.500000,"}, {"9,10,0", "9,10,1"}},
      {"an entry without key keeps its radio's place", 0, 0, {{kNoKey, 0}, {kCapsLock, 0}},
       {{{kCapsLock}, 1, kSquawkOn}, {{}, 0, kSquawkOff}}, {"setTxInfo:200,2,RADIO-B,2.500000,"}, {"9,10,0", "9,10,1"}},
      {"no radio selected", kSpace, 0, standard, {{{kSpace}, 0, ""}, {{}, 0, ""}}, {}, {}},
  };
  for (const Case& c : cases) {
    // keys_ is shared with the fixture's ptt_, which is never run in this test, so only this
    // manager reads the keys.
    PushToTalkManager ptt(keys_);  // a fresh thread state per sequence
    ptt.setPushToTalkKey(c.mainKey);
    {
      std::lock_guard<LockedList<RadioKey>> guard(ptt.radioKeys());
      for (const RadioKey& key : c.radioKeys) ptt.radioKeys().append(key);
    }
    local_.with([&](Player& local) {
      // A frequency of 0 selects no radio, giving code 0 and no id; the "no radio selected" case
      // shows that the main key then does nothing.
      local.setRadio(c.localFrequency, c.localFrequency ? 1 : 0, c.localFrequency ? "RADIO-A" : nullptr, 1.5f);
    });
    {
      // Each case gets its own library, so squawk() compares against this case's sounds only.
      std::lock_guard<std::mutex> guard(soundLibraryLock());
      soundLibrary() = std::make_unique<SoundLibrary>();
    }
    // Both recorders are emptied, so the expectations that follow count this case's passes alone.
    game_->clear();
    host_.clearCalls();
    for (std::size_t i = 0; i < c.passes.size(); ++i) {
      keys_.hold(c.passes[i].keys);
      ptt.runCycle();
      EXPECT_EQ(transmitting(), c.passes[i].transmitting) << c.name << ", pass " << i;
      EXPECT_EQ(squawk(), c.passes[i].squawk) << c.name << ", pass " << i;
    }
    EXPECT_EQ(game_->texts(), c.txInfo) << c.name;
    // The calls in slot 67 must match the case's capture list exactly, in order.
    EXPECT_EQ(host_.argsOf(67), c.capture) << c.name;
    // Slot 69 must be called once for every slot 67 call, and slot 31 once for every pair of them.
    // For example, the two calls "9,10,0" and "9,10,1" come with two calls to 69 and one to 31; a
    // case with no capture calls expects none at all.
    EXPECT_EQ(host_.countOf(69), static_cast<int>(c.capture.size())) << c.name;
    EXPECT_EQ(host_.countOf(31), static_cast<int>(c.capture.size()) / 2) << c.name;
  }
}

TEST_F(PushToTalkManagerTest, AStartedTransmissionIsAnnouncedToOtherPlugins) {
  pass({kCapsLock});
  // The start goes out once, through slot 172, carrying the client id followed by the selected
  // radio's fields.
  EXPECT_EQ(host_.argsOf(172), Strings{"9,vesk-id,tsRadioUpdate:7,100,1,RADIO-A,1.500000,,0"});
  pass({});
  EXPECT_EQ(host_.countOf(172), 1);  // the end is heard through the voice client
}

TEST_F(PushToTalkManagerTest, WithVoiceActivationTheCaptureIsNeverTouched) {
  // With "vad" set to "true", the transmission and its squawks still follow the key, but slots 67
  // and 69 stay untouched.
  host_.setPreProcessorValue("vad", "true");
  pass({kCapsLock});
  EXPECT_EQ(transmitting(), 1);
  EXPECT_EQ(squawk(), kSquawkOn);
  pass({});
  EXPECT_EQ(transmitting(), 0);
  EXPECT_EQ(squawk(), kSquawkOff);
  EXPECT_EQ(host_.countOf(67), 0);
  EXPECT_EQ(host_.countOf(69), 0);
  // Every allocation the host handed out must have been given back.
  EXPECT_EQ(host_.outstandingAllocations(), 0);
}

TEST_F(PushToTalkManagerTest, HostErrorsOnTheCaptureAreLoggedWithTheHostsText) {
  // From here on, every slot 67 call fails with host error 5, and the log must carry the host's
  // text for it.
  host_.failSlot(67, 5);
  pass({kCapsLock});
  EXPECT_EQ(log_.count("Error toggling push-to-talk: fake host error 5\n"), 1);
  EXPECT_EQ(squawk(), "");  // a capture that did not open gets no squawk
  // The transmission is marked as started even though the capture call failed.
  EXPECT_EQ(transmitting(), 1);
  pass({});
  EXPECT_EQ(log_.count("Error toggling push-to-talk: fake host error 5\n"), 2);
  EXPECT_EQ(transmitting(), 1);  // the capture did not close: the transmission stays

  // The code 0 lets slot 67 succeed again; the failures move to slot 69 instead.
  host_.failSlot(67, 0);
  host_.failSlot(69, 6);
  pass({kCapsLock});
  pass({});
  EXPECT_EQ(log_.count("Error flushing after toggling push-to-talk: fake host error 6\n"), 2);  // opening and closing
  // Unlike a failed slot 67 call, a failed slot 69 call does not keep the transmission going.
  EXPECT_EQ(transmitting(), 0);
  EXPECT_EQ(squawk(), kSquawkOff);
  EXPECT_EQ(host_.outstandingAllocations(), 0);
}

// Every case still transmits; only the own squawk is withheld. The cases cover a dead player, a
// deaf player, a four-character id and a missing id.
TEST_F(PushToTalkManagerTest, OnlyALivingHearingUserWithANamedRadioHearsOwnSquawks) {
  struct Case {
    const char* name;
    int alive, deaf;
    const char* radioId;
  };
  const Case cases[] = {
      {"dead", 0, 0, "RADIO-A"}, {"deaf", 1, 1, "RADIO-A"}, {"short radio id", 1, 0, "ABCD"}, {"no radio id", 1, 0, nullptr}};
  for (const Case& c : cases) {
    local_.with([&](Player& local) {
      local.alive = c.alive;
      local.deaf = c.deaf;
      // A null id in the table becomes an empty optional.
      local.radios[0].radioId = c.radioId ? std::optional<std::string>(c.radioId) : std::nullopt;
    });
    pass({kCapsLock});
    EXPECT_EQ(transmitting(), 1) << c.name;
    pass({});
    EXPECT_EQ(transmitting(), 0) << c.name;
    EXPECT_EQ(squawk(), "") << c.name;
  }
}

TEST_F(PushToTalkManagerTest, TheGameSetsTheKeys) {
  // The procedures reach the fixture's manager through this registration. It is cleared at the
  // end, before ptt_ is destroyed with the fixture.
  setPushToTalkManager(&ptt_);
  auto call = [](ProcedureHandler handler, const char* text) {
    Message message(text);
    return handler(nullptr, &message);
  };
  // With no number given, the call returns 0.
  EXPECT_EQ(call(&rpc_setPushToTalkKey, "setPushToTalkKey:"), 0);
  EXPECT_EQ(call(&rpc_setPushToTalkKey, "setPushToTalkKey:57,"), 1);
  EXPECT_EQ(ptt_.pushToTalkKey(), 57);

  auto radioKeys = [this] {
    std::vector<std::string> keys;
    std::lock_guard<LockedList<RadioKey>> guard(ptt_.radioKeys());
    for (const RadioKey& key : ptt_.radioKeys()) keys.push_back(std::to_string(key.key) + "/" + std::to_string(key.modifiers));
    return keys;
  };
  // Each key takes a group of four numbers. For example, "59,1,1,0" becomes key 59 with modifiers
  // 257, and "60,0,0,1" becomes key 60 with modifiers 16.
  EXPECT_EQ(call(&rpc_setMultiPushToTalkKeyInfo, "setMultiPushToTalkKeyInfo:58,0,0,0,59,1,1,0,60,0,0,1,"), 1);
  EXPECT_EQ(radioKeys(), (Strings{"58/0", "59/257", "60/16"}));
  // A group cut short returns 0 and logs one line. The new list keeps the groups read before the
  // broken one, so only "58/0" stays.
  EXPECT_EQ(call(&rpc_setMultiPushToTalkKeyInfo, "setMultiPushToTalkKeyInfo:58,0,0,0,59,1,"), 0);
  EXPECT_EQ(radioKeys(), Strings{"58/0"});
  EXPECT_EQ(log_.count("(null) is not a number!"), 1);
  // An empty list succeeds and leaves no radio keys.
  EXPECT_EQ(call(&rpc_setMultiPushToTalkKeyInfo, "setMultiPushToTalkKeyInfo:"), 1);
  EXPECT_TRUE(radioKeys().empty());
  setPushToTalkManager(nullptr);
}

TEST_F(PushToTalkManagerTest, TheThreadFollowsTheKeysUntilStoppedAndStartsAgain) {
  // Two rounds on the same manager check that it starts again after a stop.
  for (int round = 0; round < 2; ++round) {
    ptt_.start(nullptr);
    keys_.hold({kCapsLock});
    EXPECT_TRUE(test::waitUntil([this] { return transmitting() == 1; })) << round;
    keys_.hold({});
    EXPECT_TRUE(test::waitUntil([this] { return transmitting() == 0; })) << round;
    auto stopping = std::chrono::steady_clock::now();
    ptt_.stop();
    auto took = std::chrono::steady_clock::now() - stopping;
    // stop must return within a second, even though TestKeys never wakes the thread.
    EXPECT_LT(took, std::chrono::seconds(1));
    std::printf("push-to-talk thread stopped in %.1f ms\n",
                std::chrono::duration<double, std::milli>(took).count());
  }
}

TEST_F(PushToTalkManagerTest, TheThreadPassesOnceForEachAnnouncedChangeInOrder) {
  AnnouncedKeys keys;
  PushToTalkManager ptt(keys);
  {
    std::lock_guard<LockedList<RadioKey>> guard(ptt.radioKeys());
    ptt.radioKeys().append({kCapsLock, 0});
  }
  // AnnouncedKeys lets the thread wait for announced changes instead of reading the keys on every
  // pass.
  ptt.start(nullptr);
  {
    // A tap shorter than any pass: the thread, kept out of its pass by the
    // list's lock, finds both changes waiting.
    std::lock_guard<LockedList<RadioKey>> guard(ptt.radioKeys());
    keys.hold({kCapsLock});
    keys.hold({});
  }
  // Waits up to five seconds for both capture calls, one for the press and one for the release.
  EXPECT_TRUE(host_.waitForCalls(67, 2, std::chrono::seconds(5)));
  ptt.stop();
  EXPECT_EQ(host_.argsOf(67), (Strings{"9,10,0", "9,10,1"}));
  EXPECT_EQ(game_->texts(), Strings{"setTxInfo:100,1,RADIO-A,1.500000,"});
  // The single setTxInfo text and the final 0 show that the press and the release were each passed
  // once, in order.
  EXPECT_EQ(transmitting(), 0);
}

TEST_F(PushToTalkManagerTest, TheThreadPassesWhenTheGameChangesKeysOrRadios) {
  ProcedureRegistry registry;
  registerProcedures(registry);
  // Messages go through the registry with the recording server as sender, the same way the game
  // link delivers them.
  auto call = [this, &registry](const char* text) {
    Message message(text);
    return registry.dispatchMessage(game_, &message);  // as from the game link
  };
  struct Case {
    const char* name;
    std::vector<RadioKey> radioKeys;
    std::size_t radios;
    std::vector<int> held;
    const char* procedure;  // makes the held keys transmit
  };
  const std::vector<RadioKey> twoKeys{{kCapsLock, 0}, {kF2, 0}};
  // In each case the held key does nothing until the procedure runs. "57" is kSpace. "60" is F2,
  // which becomes the second entry. The third case's F2 points at a second radio that exists only
  // after the new list arrives.
  const Case cases[] = {
      {"main key set while held", twoKeys, 2, {kSpace}, "setPushToTalkKey:57,"},
      {"radio key set while held", {}, 2, {kF2}, "setMultiPushToTalkKeyInfo:58,0,0,0,60,0,0,0,"},
      {"radio list grows under a held key", twoKeys, 1, {kF2},
       "setCurrentRadioList:100,1,RADIO-A,1.5,200,2,RADIO-B,2.5,"},
  };
  for (const Case& c : cases) {
    AnnouncedKeys keys;
    PushToTalkManager ptt(keys);
    setPushToTalkManager(&ptt);
    local_.with([&c](Player& local) {
      local.radios.resize(c.radios);
      // A radio is selected, so the main key can transmit in the first case.
      local.setRadio(100, 1, "RADIO-A", 1.5f);
    });
    {
      std::lock_guard<LockedList<RadioKey>> guard(ptt.radioKeys());
      for (const RadioKey& key : c.radioKeys) ptt.radioKeys().append(key);
    }
    ptt.start(nullptr);
    keys.hold(c.held);
    // For 50 ms the held keys must not transmit, because the configuration does not yet make them.
    EXPECT_FALSE(test::waitUntil([this] { return transmitting() == 1; }, std::chrono::milliseconds(50))) << c.name;
    EXPECT_EQ(call(c.procedure), 1) << c.name;
    // The procedure itself has to trigger a pass: no key changes between this call and the check.
    EXPECT_TRUE(test::waitUntil([this] { return transmitting() == 1; })) << c.name;
    keys.hold({});
    EXPECT_TRUE(test::waitUntil([this] { return transmitting() == 0; })) << c.name;

    auto stopping = std::chrono::steady_clock::now();
    ptt.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1)) << c.name;
    setPushToTalkManager(nullptr);
  }
}

TEST_F(PushToTalkManagerTest, AThreadHeldUpPassesTheNewestKeysNotStaleOrBoundlessOnes) {
  struct Case {
    const char* name;
    int taps;           // press and release of a radio key while the thread is held up
    bool pressedAfter;  // then a press, still held
    int heldUpMs;       // how long the thread was held up
    Strings capture;    // slot 67 once the thread runs again
  };
  Strings newestTaps;  // the taps that fit the queue
  // Each tap is two changes, so the queue holds kQueuedKeyChanges / 2 taps, and each tap gives one
  // opening and one closing call.
  for (std::size_t tap = 0; tap < kQueuedKeyChanges / 2; ++tap) {
    newestTaps.push_back("9,10,0");
    newestTaps.push_back("9,10,1");
  }
  const Case cases[] = {
      {"a tap, passed in time", 1, false, 0, {"9,10,0", "9,10,1"}},
      {"a tap, stale", 1, false, 1000, {}},
      {"a press, stale, still held", 0, true, 1000, {"9,10,0"}},
      {"a thousand taps, stale, then a press", 1000, true, 1000, {"9,10,0"}},
      {"a thousand taps in time", 1000, false, 0, newestTaps},
  };
  const std::string firstRadio = "setTxInfo:100,1,RADIO-A,1.500000,";
  const std::string secondRadio = "setTxInfo:200,2,RADIO-B,2.500000,";
  for (const Case& c : cases) {
    AnnouncedKeys keys;
    std::atomic<int> nowMs{0};
    // The manager's clock reads only nowMs, so time stands still except when the test advances it.
    PushToTalkManager ptt(keys, [&nowMs] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs)); });
    {
      std::lock_guard<LockedList<RadioKey>> guard(ptt.radioKeys());
      ptt.radioKeys().append({kCapsLock, 0});
      ptt.radioKeys().append({kF2, 0});
    }
    host_.clearCalls();
    ptt.start(nullptr);
    // A tap passed in time first: the thread has read the keys it starts
    // with and rests.
    keys.hold({kCapsLock});
    keys.hold({});
    // Waits until that first tap has been fully passed before the thread is held up.
    ASSERT_TRUE(host_.waitForCalls(67, 2, std::chrono::seconds(5))) << c.name;
    host_.clearCalls();
    game_->clear();
    {
      // The list's lock holds the thread up in the pass of the first
      // change, or before it takes any.
      std::lock_guard<LockedList<RadioKey>> guard(ptt.radioKeys());
      // Announced although nothing changes; this gives the thread a first change to be caught in
      // while the lock is held.
      keys.hold({});
      for (int tap = 0; tap < c.taps; ++tap) {
        keys.hold({kCapsLock});
        keys.hold({});
      }
      if (c.pressedAfter) keys.hold({kCapsLock});
      // Advanced while the lock is still held, so everything announced above is heldUpMs old once
      // the thread runs. At 1000 ms, the taps are dropped and only a press still held is passed.
      nowMs += c.heldUpMs;
    }
    // In the stale-tap case the count is 0, and the wait passes at once.
    EXPECT_TRUE(host_.waitForCalls(67, static_cast<int>(c.capture.size()), std::chrono::seconds(5))) << c.name;
    // A tap of the other radio's key once those are passed: whatever the
    // thread replays beyond them comes first and shows.
    Strings capture = c.capture;
    // The release below closes the press that is still held, adding one closing call.
    if (c.pressedAfter) capture.push_back("9,10,1");
    keys.hold({});
    // F2 is the second entry, so this tap ends on radio B's text, after all the replayed taps.
    keys.hold({kF2});
    keys.hold({});
    capture.insert(capture.end(), {"9,10,0", "9,10,1"});
    EXPECT_TRUE(host_.waitForCalls(67, static_cast<int>(capture.size()), std::chrono::seconds(5))) << c.name;
    ptt.stop();
    EXPECT_EQ(host_.argsOf(67), capture) << c.name;
    // One radio A text is expected for every opening call in the case's capture list, followed by
    // radio B's text. For example, "a press, stale, still held" gives one radio A text, then radio
    // B's.
    Strings texts(static_cast<std::size_t>(std::count(c.capture.begin(), c.capture.end(), "9,10,0")), firstRadio);
    texts.push_back(secondRadio);
    EXPECT_EQ(game_->texts(), texts) << c.name;
  }
}

TEST_F(PushToTalkManagerTest, TheCaptureClosesWhileTheKeyboardIsTakenAwayAndFollowsTheKeysOnceItIsBack) {
  std::unique_ptr<test::LosableKeyboard> keyboard = test::makeLosableKeyboard();
  std::unique_ptr<KeyboardDevice> device = keyboard->open();
  ASSERT_NE(device, nullptr);
  KeyboardManager reader(std::move(device), std::chrono::hours(1));  // only wakes ask for the keyboard again
  // The manager reads through the real reader, so losing and regaining the device reaches it the
  // same way real keyboard changes do.
  PushToTalkManager ptt(reader);
  {
    std::lock_guard<LockedList<RadioKey>> guard(ptt.radioKeys());
    ptt.radioKeys().append({kCapsLock, 0});
  }
  ptt.start(nullptr);
  // Waits up to five seconds until slot 67 has been called count times in all.
  auto capture = [this](int count) { return host_.waitForCalls(67, count, std::chrono::seconds(5)); };

  keyboard->hold({kCapsLock});
  ASSERT_TRUE(capture(1));
  keyboard->takeAwayUntilGivenBack();
  EXPECT_TRUE(capture(2)) << "the capture stayed open while the keyboard was away";
  // With the keyboard gone, the key counts as released: the transmission ends with the closing
  // squawk.
  EXPECT_TRUE(test::waitUntil([this] { return transmitting() == 0 && squawk() == kSquawkOff; }));
  keyboard->giveBack();  // the key is still held when the keyboard is back
  EXPECT_TRUE(capture(3)) << "push-to-talk did not come back with the keyboard";
  keyboard->hold({});
  EXPECT_TRUE(capture(4));
  ptt.stop();

  // Open, close while away, reopen when back, and close on release.
  EXPECT_EQ(host_.argsOf(67), (Strings{"9,10,0", "9,10,1", "9,10,0", "9,10,1"}));
  EXPECT_EQ(log_.count(kKeyboardLostLine), 1);
  EXPECT_EQ(log_.count(kKeyboardBackLine), 1);
}

}  // namespace
}  // namespace vesk
