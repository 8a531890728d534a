#pragma once

// The game's end of the native Linux plugin's loopback bridge, which a game
// under Wine uses when no named pipe answers (the plugin runs in a native
// voice client, outside Wine): the bridge file's text, and the byte stream
// that carries the plugin's texts, each ending in its zero byte.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::gameclient {

// The file beside the plugin's Unix socket, and what the plugin answers the
// secret with (each with its zero byte on the wire).
constexpr const char* kBridgeFileName = "vesk_comm_bridge";
constexpr std::size_t kSecretLength = 64;
constexpr char kBridgeReady[] = "bridgeReady:";
constexpr char kBridgeBusy[] = "bridgeBusy:";

struct BridgeFile {
  int port = 0;
  std::string secret;
};

// Reads the bridge file's lines "port=N" and "secret=HEX" (others, such as
// comments, are skipped): true when both are there and well formed.
bool parseBridgeFile(std::string_view text, BridgeFile* file);

// Splits a byte stream into messages at their zero bytes. One thread at a
// time.
class StreamSplitter {
 public:
  enum class Next {
    Message,    // *message holds it, zero byte included, until the next call
    Oversized,  // a message longer than the capacity, dropped up to its zero byte
    NeedMore,   // no whole message is buffered: add bytes from the stream
  };

  explicit StreamSplitter(std::size_t capacity) : buffer_(capacity) {}

  // Where bytes read from the stream go, and how many fit; never 0 after
  // next() has returned NeedMore.
  char* space() { return buffer_.data() + end_; }
  std::size_t spaceLeft() const { return buffer_.size() - end_; }
  void added(std::size_t count);
  Next next(std::string_view* message);

 private:
  std::vector<char> buffer_;
  std::size_t start_ = 0;  // the first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte added
  bool dropping_ = false;  // the rest of an oversized message goes too
};

}  // namespace vesk::gameclient
