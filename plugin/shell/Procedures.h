#pragma once

#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk {

// Registers every procedure of the plugin, with the handler of the
// subsystem that serves it, in the fixed order.
void registerProcedures(ProcedureRegistry& registry);

}  // namespace vesk
