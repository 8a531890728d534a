/*
 * Tests the radio distortion chain on a simulated engine. AddToChannel puts one distortion unit on
 * the voice channel and plays an oscillator on a second channel through a distortion and a
 * low-pass, four live units in all. UpdateLevels sets the voice distortion and both channel
 * volumes from signal, volume and deafness. RemoveFromChannel, or a later AddToChannel after the
 * voice ended, releases the units and stops the oscillator. The fixture binds the engine and
 * starts the voice on channel 4 before the chain is built, as members are built in the order
 * declared.
 */
#include "plugin/voice/RadioDistortion.h"

#include <gtest/gtest.h>

#include "tests/support/BoundEngine.h"
#include "tests/support/LogCapture.h"

namespace vesk {
namespace {

using sim::DspState;

class RadioDistortionTest : public ::testing::Test {
 protected:
  // Reads a unit's state from the engine; an unknown handle fails the test without ending it.
  DspState unit(FMOD::DSP* dsp) const {
    DspState state;
    EXPECT_TRUE(sim::dspState(dsp, &state));
    return state;
  }
  // The oscillator's channel: the one channel besides the voice.
  FMOD::Channel* oscillatorChannel() const {
    // Relies on the chain having started just one channel besides the voice; gives nullptr when it
    // started none.
    for (FMOD::Channel* channel : sim::channels(engine_.system())) {
      if (channel != voice_) return channel;
    }
    return nullptr;
  }

  test::LogCapture log_;
  test::BoundEngine engine_;
  FMOD::Channel* voice_ = sim::startChannel(engine_.system(), 4);
  RadioDistortion chain_{engine_.system()};
};

TEST_F(RadioDistortionTest, AddToChannelDistortsTheVoiceAndPlaysAFilteredOscillatorBesideIt) {
  chain_.AddToChannel(voice_, false);

  ASSERT_TRUE(chain_.IsOnChannel());
  EXPECT_EQ(chain_.GetChannel(), voice_);
  std::vector<FMOD::DSP*> onVoice = engine_.state(voice_).dsps;
  ASSERT_EQ(onVoice.size(), 1u);
  EXPECT_EQ(unit(onVoice[0]).type, FMOD_DSP_TYPE_DISTORTION);
  EXPECT_EQ(unit(onVoice[0]).parameters[0], 0.0f);
  EXPECT_FALSE(unit(onVoice[0]).bypass);

  FMOD::Channel* oscillator = oscillatorChannel();
  ASSERT_NE(oscillator, nullptr);
  sim::ChannelState beside = engine_.state(oscillator);
  EXPECT_FALSE(beside.paused);
  ASSERT_NE(beside.source, nullptr);
  EXPECT_EQ(unit(beside.source).type, FMOD_DSP_TYPE_OSCILLATOR);
  EXPECT_EQ(unit(beside.source).parameters[0], 5.0f);  // 50 clamped by the engine
  EXPECT_EQ(unit(beside.source).parameters[1], 9000.0f);
  ASSERT_EQ(beside.dsps.size(), 2u);
  EXPECT_EQ(unit(beside.dsps[0]).type, FMOD_DSP_TYPE_DISTORTION);
  EXPECT_EQ(unit(beside.dsps[0]).parameters[0], 1.0f);
  EXPECT_EQ(unit(beside.dsps[1]).type, FMOD_DSP_TYPE_LOWPASS_SIMPLE);
  EXPECT_EQ(unit(beside.dsps[1]).parameters[0], 600.0f);
  // Four units: the distortion on the voice, plus the oscillator source and its two effects on the
  // channel beside it.
  EXPECT_EQ(sim::liveDspCount(), 4);
  EXPECT_EQ(engine_.state(voice_).volume, 1.0f);  // a hearing listener
}

TEST_F(RadioDistortionTest, AnEngineOlderThan438GetsTheOldLowPassNumber) {
  FMOD::System* old = sim::createSystem(0x00043600);
  FMOD::Channel* voice = sim::startChannel(old, 1);
  RadioDistortion chain(old);
  chain.AddToChannel(voice, false);
  FMOD::Channel* oscillator = sim::channelAt(old, 0);
  ASSERT_NE(oscillator, nullptr);
  // engine_.state also reads the channels of the second, older system.
  std::vector<FMOD::DSP*> units = engine_.state(oscillator).dsps;
  ASSERT_EQ(units.size(), 2u);
  // Older engines number the simple low-pass differently, so the chain picks the type from the
  // system's version.
  EXPECT_EQ(unit(units[1]).type, FMOD_DSP_TYPE_LOWPASS_SIMPLE_BEFORE_4_38);
}

TEST_F(RadioDistortionTest, ADeafListenerHearsTheVoiceSilenced) {
  chain_.AddToChannel(voice_, true);
  EXPECT_EQ(engine_.state(voice_).volume, 0.0f);
}

TEST_F(RadioDistortionTest, AddingTwiceOrANullChannelChangesNothing) {
  RadioDistortion unbound(engine_.system());
  unbound.AddToChannel(nullptr, false);
  EXPECT_FALSE(unbound.IsOnChannel());
  EXPECT_EQ(log_.count("RadioDistortion::AddToChannel() : Null channel passed"), 1);

  chain_.AddToChannel(voice_, false);
  chain_.AddToChannel(voice_, false);
  // A second AddToChannel on the same voice builds nothing more: still four live units and one on
  // the voice.
  EXPECT_EQ(sim::liveDspCount(), 4);
  EXPECT_EQ(engine_.state(voice_).dsps.size(), 1u);
}

TEST_F(RadioDistortionTest, UpdateLevelsFollowsSignalAndVolume) {
  struct Case {
    float signal, volume;
    bool deaf;
    float level, voice, oscillator;  // level -1: the distortion keeps its parameter
  };
  // The voice volume is 0.8 × signal × volume (0.5 gives 0.4), and the oscillator's is volume ×
  // (0.55 − 0.25 × signal) (0.5 gives 0.425). The level rises as the signal falls or the volume
  // grows and stops at 1. A zero signal, a zero volume or a deaf listener silences both channels.
  const Case cases[] = {
      {1.0f, 1.0f, false, 0.75f, 0.8f, 0.3f},
      {0.5f, 1.0f, false, 0.84375f, 0.4f, 0.425f},
      {0.1f, 1.0f, false, 1.0f, 0.08f, 0.525f},  // 1.05375 capped
      {1.0f, 2.0f, false, 1.0f, 1.6f, 0.6f},     // the voice is not capped
      {0.0f, 1.0f, false, -1.0f, 0.0f, 0.0f},
      {1.0f, 0.0f, false, -1.0f, 0.0f, 0.0f},
      {1.0f, 1.0f, true, -1.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh chain on a fresh voice (channel 20), so no case reads another's
    // units.
    RadioDistortion chain(engine_.system());
    FMOD::Channel* voice = sim::startChannel(engine_.system(), 20);
    chain.AddToChannel(voice, false);
    FMOD::Channel* oscillator = nullptr;
    // The oscillator is the channel with a DSP source; the voice channels play none.
    for (FMOD::Channel* channel : sim::channels(engine_.system())) {
      if (engine_.state(channel).source) oscillator = channel;
    }
    ASSERT_NE(oscillator, nullptr);

    chain.UpdateLevels(c.signal, c.volume, c.deaf);

    FMOD::DSP* distortion = engine_.state(voice).dsps.at(0);
    // A skipped level leaves the distortion at 0, the value AddToChannel gave it.
    EXPECT_FLOAT_EQ(unit(distortion).parameters[0], c.level < 0 ? 0.0f : c.level) << c.signal << "/" << c.volume;
    EXPECT_FLOAT_EQ(engine_.state(voice).volume, c.voice) << c.signal << "/" << c.volume;
    EXPECT_FLOAT_EQ(engine_.state(oscillator).volume, c.oscillator) << c.signal << "/" << c.volume;
    if (c.level >= 0) {
      for (FMOD::DSP* dsp : engine_.state(oscillator).dsps) EXPECT_FALSE(unit(dsp).bypass);
      EXPECT_FALSE(unit(engine_.state(oscillator).source).bypass);
    }
  }
}

TEST_F(RadioDistortionTest, UpdateLevelsWhileOffChangesNothing) {
  chain_.UpdateLevels(0.5f, 1.0f, false);
  EXPECT_EQ(engine_.state(voice_).volume, 1.0f);
}

TEST_F(RadioDistortionTest, ARefusedStepIsLoggedAndLeavesAPartialChainThatRemovalReleases) {
  sim::failNext("FMOD_System_CreateDSPByType", FMOD_ERR_MEMORY);
  chain_.AddToChannel(voice_, false);
  EXPECT_EQ(log_.count("FMOD error! (2b) Not enough memory or resources."), 1);
  // A refused first unit creation builds no units, yet the chain still reads as on the voice.
  EXPECT_TRUE(chain_.IsOnChannel());  // the binding stays
  EXPECT_EQ(sim::liveDspCount(), 0);

  // With only the oscillator's playback refused, all four units exist, so removal must release
  // them even though no oscillator channel was started.
  sim::failNext("FMOD_System_PlayDSP", FMOD_ERR_MEMORY);
  RadioDistortion partial(engine_.system());
  partial.AddToChannel(voice_, false);
  EXPECT_EQ(sim::liveDspCount(), 4);
  partial.UpdateLevels(0.5f, 1.0f, false);  // no oscillator channel to level
  partial.RemoveFromChannel(nullptr);
  EXPECT_FALSE(partial.IsOnChannel());
  EXPECT_EQ(sim::liveDspCount(), 0);
  EXPECT_TRUE(engine_.state(voice_).dsps.empty());
}

TEST_F(RadioDistortionTest, RemovalReleasesEverythingAndStopsTheOscillator) {
  chain_.RemoveFromChannel(nullptr);  // never built: nothing to do
  chain_.AddToChannel(voice_, false);
  FMOD::Channel* oscillator = oscillatorChannel();

  chain_.RemoveFromChannel(nullptr);

  EXPECT_FALSE(chain_.IsOnChannel());
  EXPECT_EQ(sim::liveDspCount(), 0);
  EXPECT_TRUE(engine_.state(voice_).dsps.empty());
  sim::ChannelState gone;
  // channelState fails for a channel the engine no longer holds, which shows the oscillator was
  // stopped.
  EXPECT_FALSE(sim::channelState(oscillator, &gone));
  chain_.AddToChannel(voice_, false);  // on again, from scratch
  EXPECT_EQ(sim::liveDspCount(), 4);
}

TEST_F(RadioDistortionTest, AChainWhoseVoiceEndedIsOffButItsOscillatorDoesNotOutliveIt) {
  auto chain = std::make_unique<RadioDistortion>(engine_.system());
  chain->AddToChannel(voice_, false);
  FMOD::Channel* oscillator = oscillatorChannel();
  // Ending the voice alone is enough for the chain to read as off and to drop its channel.
  sim::endChannel(voice_);
  EXPECT_FALSE(chain->IsOnChannel());
  EXPECT_EQ(chain->GetChannel(), nullptr);

  // Put on the speaker's next channel: the old units and oscillator go first.
  FMOD::Channel* next = sim::startChannel(engine_.system(), 5);
  chain->AddToChannel(next, false);
  sim::ChannelState state;
  EXPECT_FALSE(sim::channelState(oscillator, &state));
  EXPECT_EQ(sim::liveDspCount(), 4);

  // Destroyed after its voice ended: nothing of it stays in the engine.
  sim::endChannel(next);
  chain.reset();
  EXPECT_EQ(sim::liveDspCount(), 0);
  EXPECT_EQ(sim::channels(engine_.system()).size(), 0u);
}

}  // namespace
}  // namespace vesk
