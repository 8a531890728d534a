// The game link reference against the procedure table: a game developer
// finds every procedure the plugin offers, and nothing it does not.

#include <gtest/gtest.h>

#include <algorithm>

#include "plugin/shell/Procedures.h"
#include "tests/support/GameLinkReference.h"

namespace vesk {
namespace {

TEST(GameLinkReferenceTest, EveryProcedureHasItsSectionWithAnExampleAndEverySectionARegisteredProcedure) {
  const std::string text = test::readGameLinkReference();
  ASSERT_FALSE(text.empty()) << "cannot read " << VESK_GAME_LINK_REFERENCE;
  const test::GameLinkReference reference = test::parseGameLinkReference(text);
  for (const std::string& error : reference.formErrors) ADD_FAILURE() << error;

  ProcedureRegistry registry;
  registerProcedures(registry);
  for (const std::string& name : registry.procedureNames()) {
    const auto& sections = reference.procedures;
    EXPECT_EQ(std::count(sections.begin(), sections.end(), name), 1) << "sections for " << name;
    EXPECT_GT(reference.exchangesPerSection.count(name), 0u) << "no example exchange for " << name;
  }
  for (const std::string& section : reference.procedures) {
    EXPECT_NE(registry.getProcedure(section.c_str()), nullptr) << "a section for the unknown procedure " << section;
  }
}

}  // namespace
}  // namespace vesk
