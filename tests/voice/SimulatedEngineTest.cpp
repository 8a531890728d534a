// The simulated engine stands in for the voice client's engine in the voice
// tests; these cases pin the engine behaviours those tests rely on.

#include "tools/simulator/SimulatedEngine.h"

#include <gtest/gtest.h>

namespace vesk::sim {
namespace {

int gEndCallbacks = 0;
FMOD_RESULT countEnd(FMOD::Channel*, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*) {
  if (type == FMOD_CHANNEL_CALLBACKTYPE_END) ++gEndCallbacks;
  return FMOD_OK;
}

TEST(SimulatedEngineTest, AnEndedChannelRunsItsCallbackAndNoLongerResolves) {
  SimSystem system;
  SimChannel* channel = system.startChannel(3);
  channel->setCallback(&countEnd);
  gEndCallbacks = 0;

  system.endChannel(3);

  EXPECT_EQ(gEndCallbacks, 1);
  FMOD::Channel* resolved = nullptr;
  EXPECT_NE(system.getChannel(3, &resolved), FMOD_OK);
  EXPECT_EQ(resolved, nullptr);
}

TEST(SimulatedEngineTest, ReleasedEffectUnitsLeaveTheirChannels) {
  SimSystem system;
  SimChannel* channel = system.startChannel();
  FMOD::DSP* distortion = nullptr;
  ASSERT_EQ(system.createDSPByType(FMOD_DSP_TYPE_DISTORTION, &distortion), FMOD_OK);
  channel->addDSP(distortion, nullptr);
  ASSERT_EQ(channel->dsps().size(), 1u);

  distortion->release();

  EXPECT_TRUE(channel->dsps().empty());
  EXPECT_EQ(system.liveDSPCount(), 0);
}

TEST(SimulatedEngineTest, ProgrammedFailuresHitTheNextCallOnly) {
  SimSystem system;
  system.failNext("createDSPByType", FMOD_ERR_MEMORY);
  FMOD::DSP* dsp = nullptr;
  EXPECT_EQ(system.createDSPByType(FMOD_DSP_TYPE_PARAMEQ, &dsp), FMOD_ERR_MEMORY);
  EXPECT_EQ(dsp, nullptr);
  EXPECT_EQ(system.createDSPByType(FMOD_DSP_TYPE_PARAMEQ, &dsp), FMOD_OK);
  EXPECT_NE(dsp, nullptr);
}

}  // namespace
}  // namespace vesk::sim
