#pragma once

#include <string>

namespace vesk {

// Where the game link listens: the named pipe "\\.\pipe\vesk_comm_pipe" on
// Windows; elsewhere the Unix socket vesk_comm_pipe in $XDG_RUNTIME_DIR when
// that is a private directory of this user, else in /tmp/vesk-<uid>.
std::string pipeAddress();

}  // namespace vesk
