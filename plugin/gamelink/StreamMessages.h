#pragma once

// Splits a byte stream from the game into the game link's messages, each
// ending in its zero byte, with the pipe's rules: a message of at most
// kPipeMessageCapacity bytes (its zero byte included) is read whole; a
// longer one is reported once, as soon as it is known to be too long, and
// dropped up to its zero byte; a message whose end has not come yet is
// kept until it does. One thread at a time.

#include <cstddef>

#include "plugin/gamelink/PipeEndpoint.h"

namespace vesk {

class StreamMessages {
 public:
  enum class Next {
    Message,    // data and length hold it, zero byte included; the buffer has room for one more byte
    Oversized,  // a message longer than kPipeMessageCapacity: nothing of it is handed out
    NeedMore,   // no whole message is buffered: add bytes from the stream
  };
  struct Result {
    Next next;
    char* data;
    std::size_t length;
  };

  // Where bytes read from the stream go, and how many fit; never 0 after
  // next() has returned NeedMore.
  char* space() { return buffer_ + end_; }
  std::size_t spaceLeft() const { return kPipeMessageCapacity - end_; }
  // The stream gave count bytes into space().
  void added(std::size_t count) { end_ += count; }

  // The next message of what was added. Its data stays valid until the
  // next call.
  Result next();
  // Forgets everything: a new connection starts a new stream.
  void clear();

 private:
  char buffer_[kPipeMessageCapacity];
  std::size_t start_ = 0;  // the first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte added
  // The start of an oversized message was dropped: its rest goes too.
  bool dropping_ = false;
  char message_[kPipeMessageCapacity + 1];
};

}  // namespace vesk
