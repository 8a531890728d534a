#include <cstdio>

#include "platform/MessageBox.h"

namespace vesk::platform {

// No desktop to show a box on: the text goes where a developer will see it.
void showSystemMessageBox(const char* text, const char* title, unsigned /*style*/) {
  std::fprintf(stderr, "[%s] %s\n", title ? title : "", text ? text : "");
  std::fflush(stderr);
}

}  // namespace vesk::platform
