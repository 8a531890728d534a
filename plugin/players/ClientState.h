#pragma once

// What the plugin knows about one client's voice and radio: the leading part
// of every Player record and the element of the local user's radio list. A
// new ClientState is all zero, without radio id. Plain data; whoever holds
// it guards it (a Player's fields are guarded by the Player's lock).

#include <optional>
#include <string>

#include "plugin/core/VoiceClient.h"

namespace vesk {

struct ClientState {
  HostVector position{};       // where the direct voice is placed
  HostVector radioPosition{};  // where the radio voice and its squawks are placed
  int frequency = 0;           // radio the client transmits on; 0 = none
  int radioCode = 0;           // passed on, never interpreted
  float directVolume = 0.0f;
  float radioVolume = 0.0f;
  int transmitting = 0;
  float signalStrength = 0.0f;
  std::optional<std::string> radioId;  // an owned copy; none is not the same as empty
  float radioValue = 0.0f;             // passed on, never interpreted
  HostVector headVector{};             // the local user's head direction

  // The radio id for formatting and passing on: null when there is none.
  const char* radioIdText() const { return radioId ? radioId->c_str() : nullptr; }
};

}  // namespace vesk
