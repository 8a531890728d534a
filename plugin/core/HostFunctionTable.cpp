/*
 * Holds the host function table and logs a host error through its message text, which the host
 * allocates and frees.
 */
#include "plugin/core/HostFunctionTable.h"

#include "plugin/core/LogFile.h"

namespace vesk {

HostFunctionTable host{};

void logHostError(const char* format, HostError error) {
  char* text = nullptr;
  if (host.getErrorMessage(error, &text) != 0) return;
  logError(format, text ? text : "(null)");
  host.freeMemory(text);
}

}  // namespace vesk
