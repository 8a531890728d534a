#pragma once

// The transport of the game link: one pipe instance that one game client at
// a time connects to, in message mode (one text per message, boundaries
// kept). Every operation waits on the system's events instead of polling,
// and every wait ends at once when the endpoint is interrupted. The Windows
// backend is a named pipe driven by overlapped operations, the POSIX one a
// Unix SOCK_SEQPACKET socket driven by poll, beside the loopback bridge for
// games under Wine (LoopbackBridge.h): TCP, a byte stream split into the
// same messages.
//
// Threads: one thread (the pipe server's listen thread) calls waitForClient,
// read, abortWrites and disconnect; write and finishWrite are called by one
// thread at a time (its send thread, or the listen thread answering while
// nothing else is written), and a Stalled write may be finished by another
// thread than the one that started it; interrupt may be called from any
// thread. Reads and writes run at the same time. The owner makes sure that
// no write is in progress while disconnect runs: abortWrites ends one at
// once.

#include <chrono>
#include <cstddef>
#include <memory>

namespace vesk {

// The longest message read whole; the endpoint's buffer holds one more byte.
constexpr std::size_t kPipeMessageCapacity = 10240;

class PipeEndpoint {
 public:
  enum class Client { Connected, Failed, Interrupted };
  enum class ReadStatus {
    Message,      // data and length hold it; the buffer has room for one more byte
    Nothing,      // an empty message
    Oversized,    // a message longer than kPipeMessageCapacity, consumed whole, nothing of it kept
    Gone,         // the client closed its end: disconnect
    Failed,       // the system refused the read
    TimedOut,     // no message within the time-out
    Interrupted,  // interrupt() was called
  };
  struct ReadResult {
    ReadStatus status;
    char* data;
    std::size_t length;
  };
  enum class WriteStatus {
    Written,
    Stalled,  // the pipe cannot take it now: finishWrite waits until it can
    Failed,
    Aborted,  // abortWrites() or interrupt() ended it; it may not have been written
  };

  virtual ~PipeEndpoint() = default;

  // Waits until a game client connects. While one is connected, the busy
  // pipe refuses further clients at once.
  virtual Client waitForClient() = 0;
  // Waits up to timeout for the next message of the connected client. The
  // data stays valid until the next call.
  virtual ReadResult read(std::chrono::milliseconds timeout) = 0;
  // Starts writing one message to the connected client; the system's error
  // code is stored when it is Stalled or Failed. A Stalled write is still in
  // progress: the bytes must stay valid until finishWrite returns.
  virtual WriteStatus write(const char* bytes, std::size_t count, unsigned* errorCode) = 0;
  // Waits until a Stalled write is done: Written, Failed or Aborted.
  virtual WriteStatus finishWrite(unsigned* errorCode) = 0;
  // Ends the write in progress and makes every later write abort, until the
  // next disconnect.
  virtual void abortWrites() = 0;
  // Drops the current client; the pipe then waits for the next one.
  virtual void disconnect() = 0;
  // Ends every wait, now and later, for good: the owner is stopping.
  virtual void interrupt() = 0;
};

// What createPipeEndpoint made: the endpoint, or none. None and inUse: a
// server of another process (another voice client's plugin) serves the
// name, and trying again soon does not help; none otherwise: the system
// refused it (logged), and it may take it a moment later.
struct PipeCreation {
  std::unique_ptr<PipeEndpoint> endpoint;
  bool inUse = false;
};

// Creates the pipe, open only to the current user, as the only server of
// its name: while another server has it, the game would reach whichever
// answers. On POSIX also the loopback bridge, unless the environment
// variable VESK_GAME_LINK_BRIDGE is 0; the pipe serves without it when it
// cannot be opened (logged).
PipeCreation createPipeEndpoint();

}  // namespace vesk
