#pragma once

// Numbers in message parameters, read the way the game and other users'
// plugins write them: leniently, never rejected. Handlers only test that a
// parameter is present (getParameter is not null); its content always
// reads as some number.

#include "plugin/core/VoiceClient.h"

namespace vesk {

// Leading white space, an optional sign, decimal digits up to the first
// other character; 0 without digits; values beyond the 32-bit range read as
// the nearest limit.
int parameterInt(const char* text);
// The low 16 bits of parameterInt: a voice-client id.
ClientId parameterClientId(const char* text);
// The C library's decimal conversion to a 64-bit float (0.0 without a
// number), narrowed to 32 bits; beyond the 32-bit range it reads as an
// infinity of its sign.
float parameterFloat(const char* text);

// A handler's refusal of a message that lacks a parameter it reads: logs
// "(null) is not a number!" and returns 0.
int refuseMissingParameter();

}  // namespace vesk
