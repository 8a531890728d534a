/*
 * Parses the bridge file's port and secret lines, and cuts the bridge's TCP stream into messages
 * ending in zero bytes. The caller reads into space(), reports the count through added(), then
 * calls next() until NeedMore; a message handed out points into the buffer, which a later call may
 * compact.
 */
#include "gameclient/src/Bridge.h"

#include <cstring>

namespace vesk::gameclient {

namespace {

bool isHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

bool parseBridgeFile(std::string_view text, BridgeFile* file) {
  BridgeFile read;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.rfind("port=", 0) == 0) {
      std::string_view digits = line.substr(5);
      // At most five digits keep the running value below 100000, so it cannot overflow int before
      // the range check.
      if (digits.empty() || digits.size() > 5) return false;
      int port = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + (c - '0');
      }
      if (port < 1 || port > 65535) return false;
      read.port = port;
    } else if (line.rfind("secret=", 0) == 0) {
      std::string_view secret = line.substr(7);
      if (secret.size() != kSecretLength || !isHex(secret)) return false;
      read.secret = secret;
    }
  }
  // A later line with the same key overwrites an earlier one; if either key is missing, the parse
  // fails and *file is left untouched.
  if (read.port == 0 || read.secret.empty()) return false;
  *file = std::move(read);
  return true;
}

void StreamSplitter::added(std::size_t count) { end_ += count; }

StreamSplitter::Next StreamSplitter::next(std::string_view* message) {
  for (;;) {
    const char* from = buffer_.data() + start_;
    const auto* zero = static_cast<const char*>(std::memchr(from, '\0', end_ - start_));
    if (!zero) break;
    std::size_t length = static_cast<std::size_t>(zero - from) + 1;
    start_ += length;
    if (dropping_) {
      dropping_ = false;
      continue;
    }
    *message = std::string_view(from, length);
    return Next::Message;
  }
  // No end in sight: keep the partial message at the buffer's start.
  std::size_t partial = end_ - start_;
  std::memmove(buffer_.data(), buffer_.data() + start_, partial);
  start_ = 0;
  end_ = partial;
  if (end_ < buffer_.size()) return Next::NeedMore;
  // The buffer is full with no zero byte: its bytes are discarded and the rest up to the next zero
  // is skipped. Oversized is returned only on the first fill of that message.
  start_ = end_ = 0;
  bool reported = !dropping_;
  dropping_ = true;
  return reported ? Next::Oversized : Next::NeedMore;
}

}  // namespace vesk::gameclient
