// The callbacks the plugin hands the 32-bit engine, called as the engine
// calls them: each must pop its own arguments (__stdcall), or the engine's
// stack is off by their size after every call.

#include <gtest/gtest.h>

#include "plugin/players/SpeakerChannels.h"
#include "plugin/voice/DistanceRolloff.h"
#include "tests/support/CalleePops.h"

namespace vesk {
namespace {

using test::calleePoppedBytes;
using test::Result;
using test::StackSlots;

TEST(CalleeConventionTest, TheCallbacksHandedToTheEnginePopTheirArguments) {
  // A null channel has no speaker: the curve answers 0 and logs nothing.
  StackSlots rolloff;
  rolloff.add<FMOD_CHANNEL*>(nullptr).add(12.0f);
  EXPECT_EQ(calleePoppedBytes(reinterpret_cast<const void*>(&distanceRolloff), rolloff, Result::Float), 8);

  // Only the end of a channel (type 0) does anything.
  constexpr int kNotTheEnd = 1;
  StackSlots channelEvent;
  channelEvent.add<FMOD_CHANNEL*>(nullptr).add(kNotTheEnd).add<void*>(nullptr).add<void*>(nullptr);
  EXPECT_EQ(calleePoppedBytes(reinterpret_cast<const void*>(&Vesk_BlockFmodEndChannel), channelEvent), 16);
}

}  // namespace
}  // namespace vesk
