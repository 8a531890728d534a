#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Holds the lines that other users' input causes to a budget, so that one
// user in the channel cannot grow everyone else's log without bound.
//
// A line's kind is its format text: the fixed wording without the sender's
// data, so that a sender cannot make up new kinds. Each kind may write
// kLinesPerWindow lines in a window of kWindowSeconds that opens with its
// first line; the window's further lines are only counted. Once the window
// has ended its count is handed out once, to be reported in one line.
// Seconds are the process clock's, given by the caller.
//
// Any thread. The lock guards the counts only and nothing is called under it.
class LogLimiter {
 public:
  static constexpr int kLinesPerWindow = 10;
  static constexpr int kWindowSeconds = 60;

  struct Suppressed {
    std::string kind;
    std::uint64_t lines = 0;
  };

  // Whether a line of kind may be written at second now. Adds to ended the
  // counts of every kind whose window has ended meanwhile.
  bool admit(std::string_view kind, int now, std::vector<Suppressed>& ended);
  // The counts of the windows that have ended by now, or of every window
  // when openWindowsToo (at the log's end, so that no count is lost).
  std::vector<Suppressed> takeSuppressed(int now, bool openWindowsToo);

 private:
  struct Window {
    int start = 0;
    int lines = 0;
    std::uint64_t suppressed = 0;
  };

  // Under lock_.
  void takeEnded(int now, bool openWindowsToo, std::vector<Suppressed>& ended);

  std::mutex lock_;
  std::map<std::string, Window, std::less<>> windows_;  // as many as the code has kinds
};

}  // namespace vesk
