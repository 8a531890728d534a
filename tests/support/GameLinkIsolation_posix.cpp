/*
 * Makes the given folder owner-only and points XDG_RUNTIME_DIR at it, replacing any earlier value.
 */
#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/GameLinkIsolation.h"

namespace vesk::test {

void isolateGameLink(const std::filesystem::path& folder) {
  chmod(folder.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

}  // namespace vesk::test
