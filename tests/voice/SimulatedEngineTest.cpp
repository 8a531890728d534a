// The simulated engine stands in for the voice client's engine in the voice
// tests; these cases pin the engine behaviours those tests rely on.

#include "standins/audioengine/SimulatedEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/BoundEngine.h"

namespace vesk::sim {
namespace {

// Counts END callbacks; each test resets it after the setup steps that could fire it and before
// the step it measures.
int gEndCallbacks = 0;
// Uses the engine's calling convention so the simulated engine can call it as a channel callback;
// other callback types are ignored.
FMOD_RESULT VESK_ENGINE_CALL countEnd(FMOD_CHANNEL*, int type, void*, void*) {
  if (type == FMOD_CHANNEL_CALLBACKTYPE_END) ++gEndCallbacks;
  return FMOD_OK;
}

class SimulatedEngineTest : public ::testing::Test {
 protected:
  test::BoundEngine engine_;
};

TEST_F(SimulatedEngineTest, AnEndedChannelRunsItsCallbackAndItsHandleGoesInvalid) {
  FMOD::Channel* channel = startChannel(engine_.system(), 3);
  channel->setCallback(&countEnd);
  gEndCallbacks = 0;

  // Ending fires the END callback once, then makes the handle invalid and stops index 3 from
  // resolving.
  endChannel(channel);

  EXPECT_EQ(gEndCallbacks, 1);
  EXPECT_EQ(channel->setVolume(0.5f), FMOD_ERR_INVALID_HANDLE);
  FMOD::Channel* resolved = nullptr;
  EXPECT_NE(engine_.system()->getChannel(3, &resolved), FMOD_OK);
  // A failed lookup also leaves the out pointer null.
  EXPECT_EQ(resolved, nullptr);
}

TEST_F(SimulatedEngineTest, CallsOnHandlesThatEndedAreRecorded) {
  FMOD::Channel* ended = startChannel(engine_.system(), 3);
  ended->setCallback(&countEnd);
  endChannel(ended);
  FMOD::System* other = createSystem();
  FMOD::Channel* voice = startChannel(other, 1);
  voice->setCallback(&countEnd);
  FMOD::DSP* unit = nullptr;
  ASSERT_EQ(other->createDSPByType(FMOD_DSP_TYPE_DISTORTION, &unit), FMOD_OK);
  gEndCallbacks = 0;

  // After shutDownSystem(other), no callback is installed and nothing is recorded yet, so the
  // calls below are the first ones on ended handles.
  shutDownSystem(other);  // everything of it goes, without callbacks

  EXPECT_EQ(gEndCallbacks, 0);
  EXPECT_TRUE(installedCallbacks().empty());
  EXPECT_TRUE(deadHandleCalls().empty());
  EXPECT_EQ(ended->setCallback(nullptr), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(voice->stop(), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(unit->release(), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(other->set3DRolloffCallback(nullptr), FMOD_ERR_INVALID_HANDLE);
  // A handle the engine never gave out is refused, not recorded.
  EXPECT_EQ(FMOD::Channel::fromHandle(reinterpret_cast<FMOD_CHANNEL*>(std::uintptr_t{0x10}))->stop(),
            FMOD_ERR_INVALID_HANDLE);
  const std::vector<std::string> recorded = {
      "FMOD_Channel_SetCallback on an ended handle", "FMOD_Channel_Stop on an ended handle",
      "FMOD_DSP_Release on an ended handle", "FMOD_System_Set3DRolloffCallback on an ended handle"};
  // One entry per call, in call order, named after the engine function; the handle at 0x10 adds
  // none.
  EXPECT_EQ(deadHandleCalls(), recorded);
}

// Starting a second channel on index 3 steals the first. Its handle answers CHANNEL_STOLEN rather
// than INVALID_HANDLE, and the index resolves to the newcomer.
TEST_F(SimulatedEngineTest, AChannelWhoseIndexIsReusedIsStolen) {
  FMOD::Channel* first = startChannel(engine_.system(), 3);
  FMOD::Channel* second = startChannel(engine_.system(), 3);
  EXPECT_EQ(first->setVolume(0.5f), FMOD_ERR_CHANNEL_STOLEN);
  FMOD::Channel* resolved = nullptr;
  ASSERT_EQ(engine_.system()->getChannel(3, &resolved), FMOD_OK);
  EXPECT_EQ(resolved, second);
}

TEST_F(SimulatedEngineTest, EffectParametersAreClampedToTheirRanges) {
  struct Case {
    int type;
    int index;
    float value;
    FMOD_RESULT result;
    float stored;
  };
  // Out-of-range values succeed and are stored at the nearest bound: oscillator 50 becomes 5 and 0
  // becomes 1, distortion 1.5 becomes 1, low-pass 5 becomes 10. An index the distortion lacks is
  // refused and reads back 0.
  const Case cases[] = {
      {FMOD_DSP_TYPE_OSCILLATOR, 0, 50.0f, FMOD_OK, 5.0f},
      {FMOD_DSP_TYPE_OSCILLATOR, 1, 9000.0f, FMOD_OK, 9000.0f},
      {FMOD_DSP_TYPE_OSCILLATOR, 1, 0.0f, FMOD_OK, 1.0f},
      {FMOD_DSP_TYPE_DISTORTION, 0, 1.5f, FMOD_OK, 1.0f},
      {FMOD_DSP_TYPE_DISTORTION, 1, 0.5f, FMOD_ERR_INVALID_PARAM, 0.0f},
      {FMOD_DSP_TYPE_LOWPASS_SIMPLE, 0, 5.0f, FMOD_OK, 10.0f},
      {FMOD_DSP_TYPE_LOWPASS_SIMPLE, 0, 600.0f, FMOD_OK, 600.0f},
  };
  for (const Case& c : cases) {
    FMOD::DSP* dsp = nullptr;
    ASSERT_EQ(engine_.system()->createDSPByType(c.type, &dsp), FMOD_OK);
    EXPECT_EQ(dsp->setParameter(c.index, c.value), c.result) << c.type << "/" << c.index;
    DspState state;
    ASSERT_TRUE(dspState(dsp, &state));
    EXPECT_EQ(state.parameters[c.index], c.stored) << c.type << "/" << c.index;
  }
}

TEST_F(SimulatedEngineTest, ReleasedEffectUnitsLeaveTheirChannelsAndTheirHandlesGoInvalid) {
  FMOD::Channel* channel = startChannel(engine_.system());
  FMOD::DSP* distortion = nullptr;
  ASSERT_EQ(engine_.system()->createDSPByType(FMOD_DSP_TYPE_DISTORTION, &distortion), FMOD_OK);
  ASSERT_EQ(channel->addDSP(distortion, nullptr), FMOD_OK);
  ASSERT_EQ(engine_.state(channel).dsps.size(), 1u);

  // Releasing a unit also takes it off the channel it was added to and drops the live count.
  EXPECT_EQ(distortion->release(), FMOD_OK);

  EXPECT_TRUE(engine_.state(channel).dsps.empty());
  EXPECT_EQ(liveDspCount(), 0);
  EXPECT_EQ(distortion->setBypass(false), FMOD_ERR_INVALID_HANDLE);
}

TEST_F(SimulatedEngineTest, ProgrammedFailuresHitTheNextCallOnly) {
  failNext("FMOD_System_CreateDSPByType", FMOD_ERR_MEMORY);
  FMOD::DSP* dsp = nullptr;
  EXPECT_EQ(engine_.system()->createDSPByType(FMOD_DSP_TYPE_DISTORTION, &dsp), FMOD_ERR_MEMORY);
  // A programmed failure leaves the out handle null; the identical call right after succeeds.
  EXPECT_EQ(dsp, nullptr);
  EXPECT_EQ(engine_.system()->createDSPByType(FMOD_DSP_TYPE_DISTORTION, &dsp), FMOD_OK);
  EXPECT_NE(dsp, nullptr);
}

TEST(UnboundEngineTest, EveryOperationAnswersNoEngineWithoutTouchingTheHandle) {
  useEngineApiForTesting(nullptr);
  // Not a handle of any engine: nothing may dereference it.
  auto* channel = FMOD::Channel::fromHandle(reinterpret_cast<FMOD_CHANNEL*>(std::uintptr_t{0x10}));
  EXPECT_EQ(channel->setVolume(0.0f), kNoEngine);
  bool playing = true;
  EXPECT_EQ(channel->isPlaying(&playing), kNoEngine);
  // isPlaying clears its out flag even when no engine answers.
  EXPECT_FALSE(playing);
  EXPECT_FALSE(audioEngineBound());
}

}  // namespace
}  // namespace vesk::sim
