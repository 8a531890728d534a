#pragma once

#include <string>
#include <vector>

#include "platform/MessageBox.h"

namespace vesk::test {

struct Box {
  std::string text, title;
  unsigned style;
};

// Records the message boxes the plugin shows, instead of showing them,
// while alive. One at a time, set up before the code under test runs.
class RecordedBoxes {
 public:
  RecordedBoxes() {
    boxes().clear();
    platform::setMessageBoxHook(&record);
  }
  ~RecordedBoxes() { platform::setMessageBoxHook(nullptr); }
  RecordedBoxes(const RecordedBoxes&) = delete;
  RecordedBoxes& operator=(const RecordedBoxes&) = delete;

  static std::vector<Box>& boxes() {
    static std::vector<Box> shown;
    return shown;
  }

 private:
  static void record(const char* text, const char* title, unsigned style) { boxes().push_back({text, title, style}); }
};

}  // namespace vesk::test
