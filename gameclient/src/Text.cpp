/*
 * Builds outgoing game-link texts, checks texts the caller made, and splits received ones.
 * composeText checks the name and every parameter before it writes to out. parse keeps an
 * untouched copy next to a copy cut into zero-terminated pieces, and the vesk_gc_text points into
 * both.
 */
#include "gameclient/src/Text.h"

#include <cstring>

namespace vesk::gameclient {

namespace {
// The plugin needs two characters before the colon to see a name.
constexpr std::size_t kMinNameLength = 2;

int checkName(std::string_view name) {
  return name.size() < kMinNameLength || name.find(':') != std::string_view::npos ? VESK_GC_E_BAD_NAME : VESK_GC_OK;
}
}  // namespace

int composeText(const char* procedure, const char* const* parameters, std::size_t count, std::string* out) {
  if (!procedure || (count > 0 && !parameters)) return VESK_GC_E_INVALID;
  std::string_view name(procedure);
  if (int code = checkName(name)) return code;
  // Counts the name, its colon and each parameter with its comma, but not the closing zero byte.
  // For example, "ab" with "x" and "yz" gives 3 + 2 + 3 = 8 for "ab:x,yz,".
  std::size_t length = name.size() + 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (!parameters[i]) return VESK_GC_E_INVALID;
    std::string_view parameter(parameters[i]);
    if (parameter.find(',') != std::string_view::npos) return VESK_GC_E_BAD_PARAMETER;
    length += parameter.size() + 1;
  }
  if (length > VESK_GC_MAX_TEXT) return VESK_GC_E_TOO_LONG;

  out->clear();
  out->reserve(length + 1);
  out->append(name).push_back(':');
  for (std::size_t i = 0; i < count; ++i) out->append(parameters[i]).push_back(',');
  out->push_back('\0');
  return VESK_GC_OK;
}

int checkText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return VESK_GC_E_ZERO_BYTE;
  if (text.size() > VESK_GC_MAX_TEXT) return VESK_GC_E_TOO_LONG;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return VESK_GC_E_BAD_NAME;
  return checkName(text.substr(0, colon));
}

void ParsedText::parse(std::string_view bytes) {
  // The plugin ends each text with a zero byte.
  bytes = bytes.substr(0, bytes.find('\0'));
  whole_.assign(bytes);
  split_.assign(bytes);
  fields_.clear();

  std::size_t colon = split_.find(':');
  if (colon != std::string::npos) {
    split_[colon] = '\0';
    std::size_t start = colon + 1;
    // A trailing comma ends the loop without adding an empty field, so "ab:x," gives one field "x"
    // and "ab:" gives none. A text without a colon keeps all of itself as its name and has no
    // fields.
    while (start < split_.size()) {
      std::size_t comma = split_.find(',', start);
      fields_.push_back(split_.c_str() + start);
      if (comma == std::string::npos) break;
      split_[comma] = '\0';
      start = comma + 1;
    }
  }
  text_.whole = whole_.c_str();
  text_.name = split_.c_str();
  text_.field_count = fields_.size();
  text_.fields = fields_.empty() ? nullptr : fields_.data();
}

}  // namespace vesk::gameclient
