/*
 * Keeps a window of counts for each kind of line in one map under one lock. admit either lets a
 * line through or counts it, and on the way it collects the counts of ended windows;
 * takeSuppressed collects those counts on its own.
 */
#include "plugin/core/LogLimiter.h"

namespace vesk {

namespace {

// A window opened at second 100 has ended from second 160 on.
bool windowEnded(int start, int now) { return now - start >= LogLimiter::kWindowSeconds; }

}  // namespace

bool LogLimiter::admit(std::string_view kind, int now, std::vector<Suppressed>& ended) {
  std::lock_guard<std::mutex> guard(lock_);
  takeEnded(now, false, ended);
  auto found = windows_.find(kind);
  if (found == windows_.end()) found = windows_.emplace(std::string(kind), Window{now, 0, 0}).first;
  Window& window = found->second;
  // The count of the ended window was already taken by takeEnded above, so reopening it at now
  // loses nothing.
  if (windowEnded(window.start, now)) window = Window{now, 0, 0};
  if (window.lines < kLinesPerWindow) {
    ++window.lines;
    return true;
  }
  ++window.suppressed;
  return false;
}

std::vector<LogLimiter::Suppressed> LogLimiter::takeSuppressed(int now, bool openWindowsToo) {
  std::vector<Suppressed> ended;
  std::lock_guard<std::mutex> guard(lock_);
  takeEnded(now, openWindowsToo, ended);
  return ended;
}

void LogLimiter::takeEnded(int now, bool openWindowsToo, std::vector<Suppressed>& ended) {
  for (auto& [kind, window] : windows_) {
    if (window.suppressed == 0 || !(openWindowsToo || windowEnded(window.start, now))) continue;
    ended.push_back({kind, window.suppressed});
    window.suppressed = 0;
  }
}

}  // namespace vesk
