// Splitting the loopback bridge's byte stream into the game link's
// messages, with the pipe's rules on size.

#include "plugin/gamelink/StreamMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using Strings = std::vector<std::string>;

// Feeds the chunks in order, taking every message out after each; what came
// out, "(oversized)" for a dropped message.
Strings split(const Strings& chunks) {
  // Each call starts a fresh splitter, so no case sees bytes left by another.
  StreamMessages messages;
  Strings out;
  auto takeAll = [&] {
    // Takes messages until the splitter reports NeedMore; a dropped message counts as taken.
    for (StreamMessages::Result next; (next = messages.next()).next != StreamMessages::Next::NeedMore;) {
      bool dropped = next.next == StreamMessages::Next::Oversized;
      // The length includes the closing zero byte, which the expected texts leave out.
      out.push_back(dropped ? "(oversized)" : std::string(next.data, next.length - 1));
    }
  };
  for (const std::string& chunk : chunks) {
    for (std::size_t at = 0; at < chunk.size();) {
      // Complete messages are taken out before more is copied, so their room can be used again.
      takeAll();
      // Copies at most what fits; a chunk longer than the space left goes in over several rounds.
      std::size_t count = std::min(messages.spaceLeft(), chunk.size() - at);
      chunk.copy(messages.space(), count, at);
      messages.added(count);
      at += count;
    }
  }
  // The last chunk may have completed messages that the loop has not taken yet.
  takeAll();
  return out;
}

// Appends the zero byte that ends each message.
std::string z(const std::string& text) { return text + std::string(1, '\0'); }

TEST(StreamMessagesTest, SplitsAtZeroBytesAndKeepsThePipesSizeRules) {
  // One byte short of the capacity, so with its zero byte it fills the capacity exactly.
  const std::string full(kPipeMessageCapacity - 1, 'f');  // with its zero byte: the largest read whole
  // The capacity's worth of bytes with no zero byte can no longer be a message, so it is dropped
  // before its end arrives.
  const std::string over(kPipeMessageCapacity, 'o');
  struct Case {
    const char* name;
    Strings chunks;
    Strings messages;
  };
  const Case cases[] = {
      {"one message", {z("ping:")}, {"ping:"}},
      {"several in one chunk", {z("a:") + z("") + z("bc:")}, {"a:", "", "bc:"}},
      {"one in pieces", {"pi", "n", z("g:")}, {"ping:"}},
      {"an unfinished one waits", {z("a:") + "b:"}, {"a:"}},
      {"the largest whole", {z(full) + z("after:")}, {full, "after:"}},
      {"the largest whole in pieces", {full.substr(0, 5000), z(full.substr(5000))}, {full}},
      {"one byte longer is dropped whole", {z(over + "x:") + z("after:")}, {"(oversized)", "after:"}},
      {"dropped over many chunks", {over, over, over, z("tail:") + z("after:")}, {"(oversized)", "after:"}},
      {"dropped at once when its length is known", {over}, {"(oversized)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.chunks), c.messages) << c.name;
}

TEST(StreamMessagesTest, ClearForgetsAnUnfinishedMessage) {
  StreamMessages messages;
  const std::string bytes = "record:";
  bytes.copy(messages.space(), bytes.size());
  messages.added(bytes.size());
  // No zero byte has come yet, so the message is unfinished.
  EXPECT_EQ(messages.next().next, StreamMessages::Next::NeedMore);
  messages.clear();
  const std::string next = z("ping:");
  next.copy(messages.space(), next.size());
  messages.added(next.size());
  StreamMessages::Result result = messages.next();
  ASSERT_EQ(result.next, StreamMessages::Next::Message);
  // The length counts the zero byte, so all of z("ping:") must come back, with nothing left over
  // from "record:".
  EXPECT_EQ(std::string(result.data, result.length), next);
}

}  // namespace
}  // namespace vesk
