#pragma once

// The transport of the game link: one pipe instance that one game client at
// a time connects to, in message mode (one text per message, boundaries
// kept), never blocking. The Windows backend is a named pipe, the POSIX one
// a Unix SOCK_SEQPACKET socket. Not thread-safe: the pipe server calls it
// under its pipe lock.

#include <cstddef>
#include <memory>

namespace vesk {

class PipeEndpoint {
 public:
  enum class Peer { Waiting, Connected, Gone };
  enum class ReadStatus { Message, Nothing, Oversized, Failed };
  struct ReadResult {
    ReadStatus status;
    std::size_t length;
  };

  virtual ~PipeEndpoint() = default;

  // Whether a game client is connected: Waiting for one, Connected, or Gone
  // (it closed its end and the server has not yet disconnected it). Accepts
  // a waiting client; refuses further ones while one is connected.
  virtual Peer poll() = 0;
  // Reads one message of at most capacity bytes. A longer message is
  // consumed whole and reported Oversized; nothing of it is returned.
  virtual ReadResult read(char* buffer, std::size_t capacity) = 0;
  // Writes one message; false with the system's error code on failure.
  virtual bool write(const char* bytes, std::size_t count, unsigned* errorCode) = 0;
  // Drops the current client; the pipe then waits for the next one.
  virtual void disconnect() = 0;
};

// Creates the pipe, open only to the current user. Returns null (and logs
// why) when it cannot be created; the caller retries.
std::unique_ptr<PipeEndpoint> createPipeEndpoint();

}  // namespace vesk
