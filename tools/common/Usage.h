#pragma once

// The command line of our tools, handled alike: "--help" (or "-h") prints
// the usage on standard output and ends the program with 0; an unknown
// option, a bad option value or a wrong count of arguments prints one line
// on standard error and ends it with 2. "--" ends the options: every
// argument after it is an operand, even one that starts with "-".

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vesk::tools {

struct Argument {
  std::string text;
  bool option = false;  // starts with "-" (and is not "-" itself), before any "--"
};

class Usage {
 public:
  // synopsis: the arguments after the program's name; help: what --help
  // prints below the synopsis line, each line ending with "\n".
  Usage(const char* program, const char* synopsis, const char* help)
      : program_(program), synopsis_(synopsis), help_(help) {}

  // The arguments after the program's name, without "--". Answers "--help"
  // (or "-h") found among the options, and does not return then.
  std::vector<Argument> arguments(int argc, char** argv) const {
    std::vector<Argument> arguments;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
      std::string text = argv[i];
      if (options && text == "--") {
        options = false;
        continue;
      }
      const bool option = options && text.size() > 1 && text[0] == '-';
      if (option && (text == "--help" || text == "-h")) printHelp();
      arguments.push_back({text, option});
    }
    return arguments;
  }

  [[noreturn]] void printHelp() const {
    std::printf("usage: %s %s\n%s", program_, synopsis_, help_);
    std::exit(0);
  }

  // One line: what is wrong, and the synopsis.
  [[noreturn]] void fail(const std::string& problem) const {
    std::fprintf(stderr, "%s: %s (usage: %s %s)\n", program_, problem.c_str(), program_, synopsis_);
    std::exit(2);
  }

  [[noreturn]] void unknownOption(const Argument& argument) const { fail("unknown option " + argument.text); }

  // The whole number from minimum up in text, or the end of the program.
  int number(const std::string& text, int minimum, const std::string& what) const {
    char* end = nullptr;
    const long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < minimum || value > INT_MAX) {
      fail(what + " must be a whole number from " + std::to_string(minimum) + " up, not \"" + text + "\"");
    }
    return static_cast<int>(value);
  }

  // The value of the option at arguments[at] (the argument after it), as
  // number does; at moves onto the value.
  int optionNumber(const std::vector<Argument>& arguments, std::size_t& at, int minimum) const {
    const std::string& option = arguments[at].text;
    if (at + 1 >= arguments.size()) fail(option + " needs a value");
    return number(arguments[++at].text, minimum, option);
  }

 private:
  const char* program_;
  const char* synopsis_;
  const char* help_;
};

}  // namespace vesk::tools
