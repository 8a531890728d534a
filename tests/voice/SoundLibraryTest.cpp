/*
 * Tests SoundLibrary against a simulated audio engine: the two squawks are loaded straight from
 * the module's wave resources without copying, one squawk plays at a 3D position and the next
 * replaces its channel, and destroying the library stops playback and releases the sounds. The
 * tests also cover recovery when the host is slow or fails to provide an engine, or when the
 * engine refuses to create a sound. Each test's fixture hands the bound engine's system to the
 * installed host before the test body runs, so any library built in a test finds that engine
 * through the host.
 */
#include "plugin/voice/SoundLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "plugin/voice/WaveResource.h"
#include "tests/support/BoundEngine.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LogCapture.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

class SoundLibraryTest : public ::testing::Test {
 protected:
  // Members are built in declaration order before this body runs, so log_ exists before the host
  // and engine are made, and engine_ exists before its system is given to host_.
  SoundLibraryTest() { host_.setAudioSystem(engine_.system()); }

  // The squawk channels: every channel of the engine, as nothing else plays.
  std::vector<FMOD::Channel*> playing() const { return sim::channels(engine_.system()); }

  test::LogCapture log_;
  test::InstalledHost host_;
  test::BoundEngine engine_;
};

TEST_F(SoundLibraryTest, LoadsBothSquawksFromTheModulesWaveResourcesInPlace) {
  SoundLibrary library;

  EXPECT_EQ(log_.count("FMOD Version: 00044400"), 1);
  EXPECT_EQ(sim::softwareChannels(engine_.system()), 64);
  struct Case {
    const char* name;
    int resource;
    unsigned bytes;
  };
  // Each case gives a squawk's name, its wave resource id and its expected length in bytes.
  for (const Case& c : {Case{kSquawkOn, 102, 20198}, Case{kSquawkOff, 101, 21072}}) {
    SoundEntry* entry = library.findSound(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    WaveResource resource = findWaveResource(c.resource);
    // Comparing pointers rather than contents shows the entry holds the resource's own bytes, not
    // a copy.
    EXPECT_EQ(entry->data, resource.data) << c.name;
    EXPECT_EQ(entry->length, c.bytes) << c.name;
    ASSERT_NE(resource.data, nullptr);
    EXPECT_EQ(std::string(resource.data, 4), "RIFF");
    EXPECT_EQ(std::string(resource.data + 8, 4), "WAVE");
    sim::SoundState sound;
    ASSERT_TRUE(sim::soundState(entry->sound, &sound)) << c.name;
    EXPECT_EQ(sound.data, resource.data) << c.name;
    EXPECT_EQ(sound.mode, 0x10000140u) << c.name;
    EXPECT_EQ(sound.length, c.bytes) << c.name;
    // The engine was given an extra-info struct of the library's declared size, so it reads the
    // sound from memory of the given length.
    EXPECT_EQ(sound.exinfoSize, static_cast<int>(sizeof(FMOD_CREATESOUNDEXINFO))) << c.name;
  }
  EXPECT_EQ(library.findSound("squawk_on"), nullptr);  // names match exactly
}

// The second play must leave one channel, and a different one, so the first squawk was stopped
// rather than layered under the new one.
TEST_F(SoundLibraryTest, ASquawkPlaysAtItsPositionAndTheNextCutsIt) {
  SoundLibrary library;
  library.play(kSquawkOn, {1.0f, 2.0f, 3.0f});
  ASSERT_EQ(playing().size(), 1u);
  FMOD::Channel* first = playing()[0];
  sim::ChannelState state = engine_.state(first);
  EXPECT_FALSE(state.paused);
  EXPECT_EQ(state.position.z, 3.0f);
  EXPECT_EQ(state.sound, library.findSound(kSquawkOn)->sound);

  library.play(kSquawkOff, {4.0f, 5.0f, 6.0f});
  ASSERT_EQ(playing().size(), 1u);
  EXPECT_NE(playing()[0], first);
  EXPECT_EQ(engine_.state(playing()[0]).sound, library.findSound(kSquawkOff)->sound);

  library.play("SQUAWK_MAYBE", {0, 0, 0});  // nothing, and the squawk sounds on
  EXPECT_EQ(playing().size(), 1u);
}

TEST_F(SoundLibraryTest, DestroyingTheLibraryStopsItsSquawkAndReleasesTheSounds) {
  {
    SoundLibrary library;
    library.play(kSquawkOn, {0, 0, 0});
  }
  EXPECT_TRUE(playing().empty());
  EXPECT_EQ(sim::liveSoundCount(), 0);
}

TEST_F(SoundLibraryTest, AHostThatGivesNoEngineInTimeLeavesASilentLibraryThatAsksAgainAtEachSquawk) {
  // With slot 19 failing, the constructor's bounded wait runs out; the 5 s check shows it gives up
  // near its 100 ms limit instead of blocking.
  host_.failSlot(19, 1);
  auto start = std::chrono::steady_clock::now();
  SoundLibrary library(100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_GT(host_.countOf(19), 1);  // asked again before giving up
  EXPECT_EQ(log_.count("The voice client gave no audio engine within 100 ms: no squawks until it gives one"), 1);
  library.play(kSquawkOn, {0, 0, 0});
  EXPECT_TRUE(playing().empty());
  EXPECT_EQ(sim::liveSoundCount(), 0);

  host_.failSlot(19, 0);
  library.play(kSquawkOn, {0, 0, 0});
  EXPECT_EQ(playing().size(), 1u);
  // Two live sounds after one play: a late engine makes both squawks at once, not just the one
  // played.
  EXPECT_EQ(sim::liveSoundCount(), 2);
}

TEST_F(SoundLibraryTest, ASoundTheEngineRefusedIsMadeAgainWhenItIsPlayed) {
  // Only the first CreateSound fails, and the null sound below shows kSquawkOn is the one created
  // first.
  sim::failNext("FMOD_System_CreateSound", FMOD_ERR_MEMORY);
  SoundLibrary library;
  EXPECT_EQ(log_.count("FMOD error! (2b) Not enough memory or resources."), 1);
  EXPECT_EQ(library.findSound(kSquawkOn)->sound, nullptr);
  library.play(kSquawkOn, {0, 0, 0});
  ASSERT_EQ(playing().size(), 1u);
  EXPECT_EQ(engine_.state(playing()[0]).sound, library.findSound(kSquawkOn)->sound);
}

TEST_F(SoundLibraryTest, AHostThatGivesTheEngineLateIsWaitedFor) {
  host_.failSlot(19, 1);
  // Slot 19 comes back after 50 ms, well inside the 5 s wait, so the constructor returns with both
  // sounds made.
  std::thread later([this] {
    std::this_thread::sleep_for(50ms);
    host_.failSlot(19, 0);
  });
  SoundLibrary library(5s);
  later.join();
  EXPECT_NE(library.findSound(kSquawkOn), nullptr);
  EXPECT_EQ(sim::liveSoundCount(), 2);
}

TEST_F(SoundLibraryTest, WithoutEngineTheLibraryAsksNothingAndPlaysNothing) {
  // With no engine API, the library neither asks the host nor makes entries, so findSound finds
  // nothing.
  useEngineApiForTesting(nullptr);
  SoundLibrary library;
  library.play(kSquawkOn, {0, 0, 0});
  EXPECT_EQ(host_.countOf(19), 0);
  EXPECT_EQ(library.findSound(kSquawkOn), nullptr);
}

}  // namespace
}  // namespace vesk
