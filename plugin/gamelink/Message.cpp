/*
 * Splits a "name:p1,p2,..." text into a procedure name and parameter slots. createNewMessage
 * composes such a text and then parses it with the same constructor.
 */
#include "plugin/gamelink/Message.h"

#include <cstring>
#include <string_view>

#include "plugin/core/LogFile.h"

namespace vesk {

namespace {
// The game may write this for a missing value; it reads as an empty text
// at its own index and counts like any other parameter.
constexpr std::string_view kNullParameter = "<null>";
}  // namespace

Message::Message(const char* text, LogFunction logLine) {
  // Texts under two characters stay invalid and are not logged.
  if (!text || std::strlen(text) < 2) return;
  data_ = text;
  std::string_view whole(*data_);

  std::size_t colon = whole.find(':');
  if (colon == std::string_view::npos || colon < 2) {
    logLine("INVALID DATA");
    return;
  }
  name_ = std::string(whole.substr(0, colon));

  std::string_view rest = whole.substr(colon + 1);
  // Past 4096 slots, the rest of the text is dropped, and the message is still valid.
  while (slots_.size() < kMaxParameters && !rest.empty()) {
    std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) {
      slots_.emplace_back(rest == kNullParameter ? std::string_view() : rest);
      ++count_;
      break;
    }
    // For "xy:a,b," the last rest is ",", so "a" and "b" are counted and an empty third slot
    // follows: count 2, getParameter(2) returns "".
    if (rest.size() > 1) {
      std::string_view parameter = rest.substr(0, comma);
      slots_.emplace_back(parameter == kNullParameter ? std::string_view() : parameter);
      ++count_;
    } else {
      slots_.emplace_back();  // a lone final comma: an empty, uncounted slot
    }
    rest.remove_prefix(comma + 1);
  }
  valid_ = true;
}

const char* Message::getParameter(unsigned index) const {
  // Index count_ passes the first test, so only the stored slots bound it.
  if (index > count_ || index >= slots_.size()) return nullptr;
  return slots_[index].c_str();
}

std::unique_ptr<Message> Message::createNewMessage(const char* procedureName,
                                                   std::initializer_list<const char*> parameters) {
  if (!procedureName) {
    log("procedureName was null");
    return nullptr;
  }
  std::string text = procedureName;
  text += ':';
  for (const char* parameter : parameters) {
    if (!parameter) break;
    text += parameter;
    text += ',';
  }
  // A name of 10239 or more characters loses its colon here, so parsing fails and null is
  // returned.
  if (text.size() > kMaxComposedLength) text.resize(kMaxComposedLength);

  auto message = std::make_unique<Message>(text.c_str());
  if (!message->isValid()) {
    log("ERR: msg was invalid");
    return nullptr;
  }
  return message;
}

}  // namespace vesk
