#pragma once

// Connection statuses of the voice client that the plugin acts on.

namespace vesk {

constexpr int kStatusDisconnected = 0;
constexpr int kStatusConnectionEstablished = 4;

}  // namespace vesk
