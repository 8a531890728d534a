#pragma once

// The game's end of the game link's transport: one connection to the
// plugin's pipe, in message mode (one text per message, boundaries kept).
// The Windows backend is a named pipe driven by overlapped operations and,
// under Wine when no pipe answers, the native Linux plugin's loopback
// bridge (Bridge.h: a TCP stream split at the texts' zero bytes); the POSIX
// one a Unix SOCK_SEQPACKET socket driven by poll.
//
// Threads: one thread at a time sends and one at a time receives, both at
// once; hungUp and interrupt may be called from any thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::gameclient {

// Where the plugin listens for this user and environment.
struct LinkAddress {
  std::string pipe;  // the pipe's name, or the socket's path
  // Under Wine: a native plugin's bridge, tried when no pipe answers. Its
  // file's Unix path in $XDG_RUNTIME_DIR, empty when that is not set.
  bool bridge = false;
  std::string bridgeFile;
  std::string shown;  // where the client looks, for people
};
LinkAddress linkAddress();

class Link {
 public:
  enum class Opened {
    Yes,
    NoPlugin,
    Busy,
    Failed,
    // Under Wine, no pipe answered and the bridge file is missing,
    // unreadable (or malformed), or stale: its port refuses, or what
    // listens there does not take its secret.
    BridgeMissing,
    BridgeUnreadable,
    BridgeStale,
  };
  enum class Received {
    Message,      // bytes holds it until the next receive
    TimedOut,
    Oversized,    // a message too long for the buffer, dropped whole
    Gone,         // the plugin closed the link
    Interrupted,  // interrupt() was called
  };

  virtual ~Link() = default;

  // Sends the bytes as one message; false when the link is gone.
  virtual bool send(const char* bytes, std::size_t count) = 0;
  virtual Received receive(std::chrono::milliseconds timeout, std::string_view* bytes) = 0;
  // Whether the plugin closed its end, without waiting and without reading
  // a message still to be read.
  virtual bool hungUp() = 0;
  // Waits up to timeout for the plugin to close its end right away, as a
  // busy Unix socket does to a second client (it accepts, then closes); a
  // busy named pipe refuses at open already, so there this returns false at
  // once.
  virtual bool hangsUpWithin(std::chrono::milliseconds timeout) = 0;
  // Ends every wait, now and later, for good: the owner is closing.
  virtual void interrupt() = 0;
};

// Opens a link to the address. systemError holds the system's code when
// the result is not Yes.
Link::Opened openLink(const LinkAddress& address, std::unique_ptr<Link>* link, unsigned* systemError);

}  // namespace vesk::gameclient
