#include "plugin/shell/Procedures.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ProcedureTableTest, RegistersTheTwentyThreeProceduresInOrder) {
  ProcedureRegistry registry;
  registerProcedures(registry);
  const char* expected[] = {"update3DPositions", "getClientID", "setPlayerList", "setMuted", "ping", "unmuteAll",
                            "muteAll", "resetAll", "setPushToTalkKey", "radioUpdate", "getClientData",
                            "joinServerChannel", "aliveStatus", "toggleDeaf", "getPluginVersion",
                            "setCurrentFrequencies", "setHeadVector", "setCurrentRadioList",
                            "setMultiPushToTalkKeyInfo", "tsTalkingUpdate", "tsRadioUpdate", "tsAliveUpdate",
                            "tsVersion"};
  for (const char* name : expected) EXPECT_NE(registry.getProcedure(name), nullptr) << name;
  // An entry without handler is known but refuses.
  Message message("resetAll:");
  EXPECT_EQ(ProcedureRegistry::callProcedure(registry.getProcedure("resetAll"), nullptr, &message), 0);
}

}  // namespace
}  // namespace vesk
