/*
 * Turns engine result codes into log text: fmodErrorText has a sentence for a few known codes and
 * for kNoEngine, and logFmodError writes the code in hex with that sentence.
 */
#include "plugin/core/LogFile.h"
#include "plugin/voice/AudioEngine.h"

namespace vesk {

const char* fmodErrorText(FMOD_RESULT result) {
  switch (result) {
    case FMOD_OK:
      return "No errors.";
    case FMOD_ERR_CHANNEL_STOLEN:
      return "The channel is no longer playing: it was stolen or it ended.";
    case FMOD_ERR_INVALID_HANDLE:
      return "An invalid object handle was used.";
    case FMOD_ERR_INVALID_PARAM:
      return "An invalid parameter was passed to this function.";
    case FMOD_ERR_MEMORY:
      return "Not enough memory or resources.";
    case kNoEngine:
      return "No audio engine is bound.";
    // Any other code still shows its hex number in logFmodError's line.
    default:
      return "Unknown error.";
  }
}

void logFmodError(FMOD_RESULT result) {
  logError("FMOD error! (%x) %s", static_cast<unsigned>(result), fmodErrorText(result));
}

}  // namespace vesk
