/*
 * Turns a host error code into the client's own text and logs that text as an error line.
 */
#include "plugin/core/VoiceClient.h"

#include "plugin/core/LogFile.h"

namespace vesk {

void logHostError(const char* format, HostError error) {
  char* text = nullptr;
  if (voiceClient().errorMessage(error, &text) != 0) return;
  logError(format, text ? text : "(null)");
  voiceClient().freeMemory(text);
}

}  // namespace vesk
