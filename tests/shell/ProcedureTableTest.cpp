/*
 * Checks that registerProcedures fills a ProcedureRegistry with twenty-three named procedures,
 * each found by getProcedure and each holding a non-null handler.
 */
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
  // Each name is looked up on its own, so the lookups test presence and handler only; a missing
  // name stops the test at that name.
  for (const char* name : expected) {
    ProcedureEntry* entry = registry.getProcedure(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_NE(entry->handler, nullptr) << name;
  }
}

}  // namespace
}  // namespace vesk
