#pragma once

// The game's end of the game link, for our tools and tests: connects to
// the plugin's pipe (named pipe on Windows, Unix socket elsewhere), sends
// texts as single pipe messages and receives what the plugin writes. The
// bare transport of the game client library, without its texts, threads
// and reconnecting. One thread at a time.

#include <chrono>
#include <memory>
#include <string>

namespace vesk::gameclient {
class Link;
}

namespace vesk::tools {

class PipeClient {
 public:
  enum class Receive { Message, Timeout, Closed };

  PipeClient();
  ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // False when no plugin listens or the pipe is busy; error says which.
  bool connect(std::string* error);
  // Sends the bytes as one pipe message.
  bool send(const std::string& bytes);
  // Waits up to timeout for one message and stores its bytes (with the
  // plugin's terminating zero byte). Closed when the plugin dropped us.
  Receive receive(std::string* bytes, std::chrono::milliseconds timeout);
  void close();
  bool isOpen() const { return link_ != nullptr; }

 private:
  std::unique_ptr<gameclient::Link> link_;
};

}  // namespace vesk::tools
