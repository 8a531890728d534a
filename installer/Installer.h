#pragma once

// What vesk_copy does: finds the voice client's 32-bit and 64-bit
// installations in the registry and copies the matching plugin file into
// each one's "plugins" folder.

#include "installer/InstallerSystem.h"

namespace vesk::installer {

constexpr int kExitDone = 0;
// A copy failed, or no installation was found to copy to.
constexpr int kExitFailed = 1;
// Started without the folder argument.
constexpr int kExitUsage = 2;

// folder is the command-line argument, the directory that holds "@vesk"
// (null when none was given). Prints its progress through system and
// returns the exit code.
int runInstaller(const char* folder, IInstallerSystem& system);

}  // namespace vesk::installer
