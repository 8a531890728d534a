#pragma once

// The game link's text form, as the game writes and reads it: a procedure
// name, a colon, and parameters each followed by a comma. There is no
// escaping: what a text cannot carry is refused, never altered.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/gameclient.h>

namespace vesk::gameclient {

// Composes the text into out, followed by the zero byte that ends it on the
// wire. VESK_GC_OK, or the code of the first thing that cannot be carried
// (out is then unspecified).
int composeText(const char* procedure, const char* const* parameters, std::size_t count, std::string* out);

// Checks a text composed by the caller: VESK_GC_OK or why it cannot go.
int checkText(std::string_view text);

// A received text split into its name and fields; the vesk_gc_text points
// into this object until the next parse.
class ParsedText {
 public:
  void parse(std::string_view bytes);
  const vesk_gc_text& text() const { return text_; }

 private:
  std::string whole_;
  std::string split_;  // the text with its first colon and the commas after it turned into zero bytes
  std::vector<const char*> fields_;
  vesk_gc_text text_{};
};

}  // namespace vesk::gameclient
