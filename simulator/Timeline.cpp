/*
 * Records, for every listener and speaker pair, what the listener's engine reports at each tick,
 * and writes a text and a CSV line only when that state changes beyond a small tolerance or a
 * heard voice moves far enough. The state of each pair, its last written position and its seconds
 * heard each way sit in one flat vector. record() compares each new state with the stored one,
 * adds the tick's length to the time heard, and calls writeLine() when a line is due. summary()
 * and heardFor() later read those accumulated seconds.
 */
#include "simulator/Timeline.h"

#include <cmath>
#include <filesystem>

namespace vesk::multisim {

namespace {

// Position moves smaller than this make no line of their own.
constexpr double kPositionStep = 1.0;

// The tolerance is half a unit of the third decimal, the precision the text file prints, so a
// change that would not show in a line does not make one.
bool near(double a, double b) { return std::fabs(a - b) < 0.0005; }

// A change that deserves a line: anything but a small move.
bool changed(const PairState& a, const PairState& b) {
  // Any squawk in the new state forces a line, because record() clears squawks from the stored
  // state and they only last for the tick they started in.
  return a.heard != b.heard || !near(a.volume, b.volume) || !near(a.gain, b.gain) || a.chain != b.chain ||
         !near(a.left, b.left) || !near(a.right, b.right) ||
         !near(a.distortion, b.distortion) || !near(a.oscillatorVolume, b.oscillatorVolume) || !b.squawks.empty() ||
         a.reason != b.reason;
}

}  // namespace

// The pairs are kept in a flat matrix ordered by listener: with 3 users, listener 1 and speaker 2
// sit at 1*3+2 = 5.
Timeline::Timeline(const Scenario& scenario)
    : scenario_(scenario),
      users_(scenario.users.size()),
      pairs_(users_ * users_),
      rows_(users_),
      rowCounts_(users_, 0) {
  // Every pair starts unheard, its speaker not talking: lines come with changes.
  for (Pair& pair : pairs_) pair.state.reason = "not talking";
}

Timeline::~Timeline() {
  if (text_) std::fclose(text_);
  if (csv_) std::fclose(csv_);
}

// If one file opens and the other does not, the one that opened stays open until destruction, and
// writeLine() checks each file on its own.
bool Timeline::open(const std::string& folder, std::string* error) {
  std::filesystem::path base(folder);
  text_ = std::fopen((base / "timeline.txt").string().c_str(), "w");
  csv_ = std::fopen((base / "timeline.csv").string().c_str(), "w");
  if (!text_ || !csv_) {
    *error = "cannot write the timeline in " + folder;
    return false;
  }
  std::fprintf(text_, "%9s  %-12s %-12s %-22s %6s  %-26s %6s  %s\n", "time", "listener", "speaker", "heard", "volume",
               "position", "gain", "radio chain, squawks");
  std::fprintf(csv_, "time,listener,speaker,heard,volume,x,y,z,gain,chain,distortion,oscillator_volume,squawks,reason\n");
  return true;
}

void Timeline::record(double t, double dt, int listener, int speaker, const PairState& state) {
  Pair& pair = pairs_[index(listener, speaker)];
  // The tick that ends at t is credited to the state held before this call, that is, the one in
  // force during the tick. The heard value is used as the index into seconds.
  pair.seconds[static_cast<int>(pair.state.heard)] += dt;
  // lastLinePosition changes only when a line is written, so small moves add up: at 0.4 per tick
  // from x=0, the third tick (1.2) makes a line.
  bool moved = state.heard != Heard::None && distance(pair.lastLinePosition, state.position) >= kPositionStep;
  if (changed(pair.state, state) || moved) {
    writeLine(t, listener, speaker, state);
    pair.lastLinePosition = state.position;
  }
  pair.state = state;
  // Clearing the squawks keeps current() and the next comparison from seeing squawks that have
  // already been reported.
  pair.state.squawks.clear();
}

std::string Timeline::chainText(const PairState& s) {
  char text[96];
  // With frames, the distortion and noise levels are not known, so only the chain's state is
  // written.
  if (s.chain && s.frames) {
    std::snprintf(text, sizeof text, "chain on (its levels stay in the plugin)");
  } else if (s.chain) {
    std::snprintf(text, sizeof text, "chain on: distortion %.3f, noise %.3f", s.distortion, s.oscillatorVolume);
  } else {
    std::snprintf(text, sizeof text, "chain off");
  }
  std::string chain = text;
  if (!s.squawks.empty()) chain += "; squawk " + s.squawks;
  return chain;
}

void Timeline::writeLine(double t, int listener, int speaker, const PairState& s) {
  auto l = static_cast<std::size_t>(listener);
  ++rowCounts_[l];
  // Only the first kKeptRows lines are kept as data, while rowCounts_ keeps counting every line.
  if (rows_[l].size() < kKeptRows) rows_[l].push_back({t, speaker, s});
  const std::string& name = scenario_.users[l].name;
  // The listener's own radio squawks stand on a line of their own.
  std::string p = speaker == listener ? "(own radio)" : scenario_.users[static_cast<std::size_t>(speaker)].name;
  if (text_) {
    char position[64];
    // A frames listener has no 3D position, so its column shows the left and right levels.
    if (s.frames) {
      std::snprintf(position, sizeof position, "left %.3f right %.3f", s.left, s.right);
    } else {
      std::snprintf(position, sizeof position, "(%.1f, %.1f, %.1f)", s.position.x, s.position.y, s.position.z);
    }
    std::string heard = heardName(s.heard);
    if (!s.reason.empty()) heard += " (" + s.reason + ")";
    std::fprintf(text_, "%8.3fs  %-12s %-12s %-22s %6.3f  %-26s %6.3f  %s\n", t, name.c_str(), p.c_str(), heard.c_str(),
                 s.volume, position, s.gain, chainText(s).c_str());
  }
  // For a frames listener, the x, y, z, distortion and oscillator_volume columns are written empty
  // so the CSV keeps its fourteen columns.
  if (csv_ && s.frames) {
    // What frames cannot tell is left empty.
    std::fprintf(csv_, "%.3f,%s,%s,%s,%.4f,,,,%.4f,%d,,,%s,%s\n", t, name.c_str(), p.c_str(), heardName(s.heard),
                 s.volume, s.gain, s.chain ? 1 : 0, s.squawks.c_str(), s.reason.c_str());
  } else if (csv_) {
    std::fprintf(csv_, "%.3f,%s,%s,%s,%.4f,%.3f,%.3f,%.3f,%.4f,%d,%.4f,%.4f,%s,%s\n", t, name.c_str(), p.c_str(),
                 heardName(s.heard), s.volume, s.position.x, s.position.y, s.position.z, s.gain, s.chain ? 1 : 0,
                 s.distortion, s.oscillatorVolume, s.squawks.c_str(), s.reason.c_str());
  }
}

void Timeline::flush() {
  if (text_) std::fflush(text_);
  if (csv_) std::fflush(csv_);
}

double Timeline::heardFor(int listener, int speaker, Heard heard) const {
  return pairs_[index(listener, speaker)].seconds[static_cast<int>(heard)];
}

std::string Timeline::summary() const {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "%-12s %-12s %9s %9s\n", "listener", "heard", "direct", "radio");
  out += line;
  // The listener's name is printed only on its first row. A listener that heard nobody for at
  // least 0.0005 s either way gets a single "(nobody)" row, and its own pair is always skipped.
  for (std::size_t l = 0; l < users_; ++l) {
    bool any = false;
    for (std::size_t s = 0; s < users_; ++s) {
      if (s == l) continue;
      double direct = heardFor(static_cast<int>(l), static_cast<int>(s), Heard::Direct);
      double radio = heardFor(static_cast<int>(l), static_cast<int>(s), Heard::Radio);
      if (direct < 0.0005 && radio < 0.0005) continue;
      std::snprintf(line, sizeof line, "%-12s %-12s %8.2fs %8.2fs\n", any ? "" : scenario_.users[l].name.c_str(),
                    scenario_.users[s].name.c_str(), direct, radio);
      out += line;
      any = true;
    }
    if (!any) {
      std::snprintf(line, sizeof line, "%-12s %-12s\n", scenario_.users[l].name.c_str(), "(nobody)");
      out += line;
    }
  }
  return out;
}

}  // namespace vesk::multisim
