#include "tests/support/GameLinkIsolation.h"

namespace vesk::test {

// The named pipe has one fixed name; the Windows suite runs as one process,
// one test at a time, so there is nothing to separate.
void isolateGameLink(const std::filesystem::path&) {}

}  // namespace vesk::test
