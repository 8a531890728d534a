#include "plugin/core/HostFunctionTable.h"

namespace vesk {

HostFunctionTable host{};

}  // namespace vesk
