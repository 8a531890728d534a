/*
 * Keeps the squawk player and its mutex as function-local statics, and plays a squawk under that
 * lock only when a player exists.
 */
#include "plugin/voice/Squawks.h"

namespace vesk {

std::mutex& soundLibraryLock() {
  static std::mutex lock;
  return lock;
}

std::unique_ptr<SquawkPlayer>& soundLibrary() {
  static std::unique_ptr<SquawkPlayer> library;
  return library;
}

void playSquawk(const char* name, const HostVector& at) {
  std::lock_guard<std::mutex> guard(soundLibraryLock());
  if (soundLibrary()) soundLibrary()->play(name, at);
}

}  // namespace vesk
