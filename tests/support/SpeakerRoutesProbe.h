#pragma once

// Holds one client's entry of a route table the way a publisher does in the
// middle of a change (its sequence odd), from construction to destruction.
// Only for tests with no other publisher of that client meanwhile.

#include <cstdint>

#include "plugin/voice/SpeakerRoutes.h"

namespace vesk {

class SpeakerRoutesProbe {
 public:
  SpeakerRoutesProbe(SpeakerRoutes& routes, std::uint16_t client) : routes_(routes), client_(client) {
    routes_.entries_[client_].sequence.fetch_add(1, std::memory_order_acq_rel);
  }
  ~SpeakerRoutesProbe() { routes_.entries_[client_].sequence.fetch_add(1, std::memory_order_acq_rel); }
  SpeakerRoutesProbe(const SpeakerRoutesProbe&) = delete;
  SpeakerRoutesProbe& operator=(const SpeakerRoutesProbe&) = delete;

 private:
  SpeakerRoutes& routes_;
  std::uint16_t client_;
};

}  // namespace vesk
