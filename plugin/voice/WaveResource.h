#pragma once

// The plugin's WAVE resources: RIFF WAVE files inside the plugin module (a
// resource of type "WAVE" in the DLL, bytes compiled into the shared object
// elsewhere). The bytes live as long as the module and are never copied.

namespace vesk {

constexpr int kSquawkOffResource = 101;
constexpr int kSquawkOnResource = 102;

struct WaveResource {
  const char* data;  // null when the module has no such resource
  unsigned size;     // bytes
};

WaveResource findWaveResource(int id);

}  // namespace vesk
