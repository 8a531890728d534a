#include <windows.h>

#include "tests/support/GameLinkIsolation.h"

namespace vesk::test {

// The named pipe has one fixed name; the Windows suite runs as one process,
// one test at a time, so there is nothing to separate. Under Wine the game
// client library would also reach a native Linux plugin of this machine
// through its bridge file in $XDG_RUNTIME_DIR: the suite looks for none.
void isolateGameLink(const std::filesystem::path&) { SetEnvironmentVariableA("XDG_RUNTIME_DIR", nullptr); }

}  // namespace vesk::test
