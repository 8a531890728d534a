#pragma once

#include "bindings/api8/HostFunctionTable.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk::test {

// A FakeHost that is the plugin's host table from construction on, with a
// current connection. Declare it before the objects under test, so that
// they are created after it and destroyed before it.
class InstalledHost : public sim::FakeHost {
 public:
  static constexpr ConnectionHandle kConnection = 9;

  InstalledHost() {
    setConnection(kConnection);
    host = table();
  }
};

}  // namespace vesk::test
