// The message parser on any text, as the game link and plugin commands
// hand it over (up to the first zero byte), with every parameter read the
// ways the handlers read them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/gamelink/Message.h"
#include "plugin/gamelink/Parameters.h"

using vesk::Message;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Message message(text.c_str());

  const char* name = message.getProcedureName();
  const char* whole = message.getData();
  const std::size_t count = message.getParameterCount();
  if (message.isValid()) {
    // A valid message has a name of two characters or more, before the first colon.
    if (!name || !whole || std::strlen(name) < 2 || whole[std::strlen(name)] != ':') std::abort();
  } else if (name || count != 0) {
    std::abort();
  }
  if (count > Message::kMaxParameters) std::abort();

  // One past the count too: a final pair of commas leaves an empty text there.
  for (std::size_t i = 0; i <= count + 1; ++i) {
    const char* parameter = message.getParameter(static_cast<unsigned>(i));
    if (i < count && !parameter) std::abort();
    if (!parameter) continue;
    if (std::strchr(parameter, ',')) std::abort();  // parameters are cut at every comma
    (void)vesk::parameterInt(parameter);
    (void)vesk::parameterClientId(parameter);
    (void)vesk::parameterFloat(parameter);
  }
  return 0;
}
