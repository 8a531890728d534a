#pragma once

// One text of the game link or of a plugin command: a procedure name, a
// colon and comma-separated parameters, parsed on construction. A Message
// never changes after construction. Safe to read from several threads.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/core/LogFile.h"

namespace vesk {

class Message {
 public:
  static constexpr std::size_t kMaxParameters = 4096;
  static constexpr std::size_t kMaxComposedLength = 10239;

  // Parses text up to its first zero byte. A null or unusable text makes an
  // invalid message; a missing or too early colon logs "INVALID DATA"
  // through logLine (logLimited for texts of other users).
  explicit Message(const char* text, LogFunction logLine = &log);

  int isValid() const { return valid_ ? 1 : 0; }
  // The procedure name, or null.
  const char* getProcedureName() const { return name_ ? name_->c_str() : nullptr; }
  // The whole text, or null.
  const char* getData() const { return data_ ? data_->c_str() : nullptr; }
  std::size_t getParameterCount() const { return count_; }
  // The parameter at index, or null. Index count itself may still name a
  // stored empty text (the slot after a final comma pair, as in "xy:a,b,,").
  const char* getParameter(unsigned index) const;

  // Composes "name:" followed by each parameter and a comma, cut at 10239
  // characters, and parses it. A null parameter ends the list. Returns null
  // (and logs) when the name is null or the text does not parse.
  static std::unique_ptr<Message> createNewMessage(const char* procedureName,
                                                   std::initializer_list<const char*> parameters = {});

 private:
  std::optional<std::string> data_;
  std::optional<std::string> name_;
  std::vector<std::string> slots_;  // slots past the end hold no string
  std::size_t count_ = 0;
  bool valid_ = false;
};

}  // namespace vesk
