#pragma once

#include <windows.h>

namespace vesk {

// Security attributes that grant the pipe to the calling user only: a
// descriptor whose access list holds one entry, GENERIC_ALL for the user's
// SID. Owns the descriptor, the list and the token information it built.
class SEC {
 public:
  SEC() = default;
  ~SEC();
  SEC(const SEC&) = delete;
  SEC& operator=(const SEC&) = delete;

  // Fills attributes; 1 when built, 0 otherwise (the failing step is logged).
  int BuildSecurityAttributes(SECURITY_ATTRIBUTES* attributes);

 private:
  bool queryUser();
  void release();

  DWORD built_ = 0;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  PACL acl_ = nullptr;
  PTOKEN_USER tokenUser_ = nullptr;
};

}  // namespace vesk
