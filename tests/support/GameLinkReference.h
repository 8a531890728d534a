#pragma once

// The game link reference, docs/game-link.md, read the way its tests need
// it: the procedure sections of its "Procedures" chapter (headings
// "### `name`") and its example exchanges (blocks fenced as "exchange",
// whose lines are "> sent" or "< received").

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace vesk::test {

struct ReferenceExchange {
  int line;             // of the opening fence, for failure messages
  std::string section;  // the heading above it
  std::vector<std::string> lines;
};

struct GameLinkReference {
  std::vector<std::string> procedures;  // in document order
  std::map<std::string, int> exchangesPerSection;
  std::vector<ReferenceExchange> exchanges;
  // Lines that break the form the tests rely on; empty for a sound document.
  std::vector<std::string> formErrors;
};

inline GameLinkReference parseGameLinkReference(const std::string& text) {
  GameLinkReference reference;
  std::istringstream in(text);
  std::string line;
  std::string chapter;
  std::string section;
  bool inFence = false;
  ReferenceExchange* exchange = nullptr;
  int number = 0;
  auto error = [&](const std::string& what) {
    reference.formErrors.push_back("line " + std::to_string(number) + ": " + what);
  };

  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("```", 0) == 0) {
      if (inFence) {
        if (exchange && exchange->lines.empty()) error("an exchange without lines");
        inFence = false;
        exchange = nullptr;
      } else {
        inFence = true;
        if (line == "```exchange") {
          reference.exchanges.push_back({number, section, {}});
          exchange = &reference.exchanges.back();
          ++reference.exchangesPerSection[section];
        }
      }
      continue;
    }
    if (exchange) {
      if (line.rfind("> ", 0) == 0 || line.rfind("< ", 0) == 0) {
        exchange->lines.push_back(line);
      } else {
        error("an exchange line must start with \"> \" or \"< \": " + line);
      }
      continue;
    }
    if (inFence) continue;
    if (line.rfind("## ", 0) == 0) {
      chapter = line.substr(3);
      section = chapter;
    } else if (line.rfind("### ", 0) == 0) {
      section = line.substr(4);
      if (chapter != "Procedures") continue;
      if (section.size() < 3 || section.front() != '`' || section.back() != '`') {
        error("a procedure heading must be \"### `name`\": " + line);
        continue;
      }
      section = section.substr(1, section.size() - 2);
      reference.procedures.push_back(section);
    }
  }
  if (inFence) error("a fence that is never closed");
  return reference;
}

// The reference of this source tree; empty when it cannot be read.
inline std::string readGameLinkReference() { return readFile(VESK_GAME_LINK_REFERENCE); }

}  // namespace vesk::test
