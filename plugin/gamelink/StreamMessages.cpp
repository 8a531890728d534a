#include "plugin/gamelink/StreamMessages.h"

#include <cstring>

namespace vesk {

StreamMessages::Result StreamMessages::next() {
  for (;;) {
    auto* zero = static_cast<char*>(std::memchr(buffer_ + start_, '\0', end_ - start_));
    if (!zero) break;
    std::size_t length = static_cast<std::size_t>(zero - (buffer_ + start_)) + 1;
    char* begin = buffer_ + start_;
    start_ += length;
    if (dropping_) {
      dropping_ = false;
      continue;
    }
    // Copied out: the byte after a message is the next one's first, and the
    // reader may write its own zero byte there.
    std::memcpy(message_, begin, length);
    return {Next::Message, message_, length};
  }
  // No end in sight: keep the partial message at the buffer's start.
  std::size_t partial = end_ - start_;
  std::memmove(buffer_, buffer_ + start_, partial);
  start_ = 0;
  end_ = partial;
  if (end_ < kPipeMessageCapacity) return {Next::NeedMore, nullptr, 0};
  // A full buffer without a zero byte: the message is longer than any the
  // pipe reads whole. Reported now, its rest dropped as it comes.
  start_ = end_ = 0;
  bool reported = !dropping_;
  dropping_ = true;
  return reported ? Result{Next::Oversized, nullptr, 0} : Result{Next::NeedMore, nullptr, 0};
}

void StreamMessages::clear() {
  start_ = end_ = 0;
  dropping_ = false;
}

}  // namespace vesk
