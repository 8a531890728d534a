#pragma once

// The run's record: for every listener and speaker, how the listener's
// engine plays the speaker at each tick. Kept as data (the current state of
// every pair and the time heard each way) and written as it happens, one
// line per change, as text (timeline.txt) and CSV (timeline.csv), so that a
// run that stops early keeps what it saw. One thread.

#include <cstdio>
#include <string>
#include <vector>

#include "simulator/Scenario.h"

namespace vesk::multisim {

// How the listener's engine plays one speaker's voice, as the host reports it.
struct PairState {
  Heard heard = Heard::None;
  double volume = 0;  // the voice channel's volume
  Vec3 position;      // the voice channel's 3D position (the engine's axes)
  double gain = 0;    // the rolloff gain at that position's distance
  bool chain = false; // the radio effect chain is on the channel
  double distortion = 0;        // its distortion level
  double oscillatorVolume = 0;  // its noise channel's volume
  std::string squawks;          // squawks started since the last tick ("on", "off", "on off")
  std::string reason;           // why not heard ("muted", "out of range", ...); empty when heard
  // Read from voice frames (an API 26 listener): volume 1, gain the placed
  // frame's level beside the voice's, left and right each channel's; no
  // position, distortion or noise level, which stay in the plugin.
  bool frames = false;
  double left = 0;
  double right = 0;
};

// One line of the timeline, as data. speaker == listener: the listener's
// own radio (its squawks).
struct TimelineRow {
  double time = 0;
  int speaker = -1;
  PairState state;
};

class Timeline {
 public:
  explicit Timeline(const Scenario& scenario);
  ~Timeline();
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  // Opens timeline.txt and timeline.csv in the folder; false (with *error)
  // when they cannot be written.
  bool open(const std::string& folder, std::string* error);
  // The state of one pair at t, for the tick of length dt that ends at t.
  void record(double t, double dt, int listener, int speaker, const PairState& state);
  void flush();

  const PairState& current(int listener, int speaker) const { return pairs_[index(listener, speaker)].state; }
  // Seconds heard each way so far.
  double heardFor(int listener, int speaker, Heard heard) const;
  // The table for standard output: for each listener, whom it heard, how and how long.
  std::string summary() const;
  // The listener's lines so far, the first kKeptRows of them; how many
  // there were in all.
  static constexpr std::size_t kKeptRows = 2000;
  const std::vector<TimelineRow>& rows(int listener) const { return rows_[static_cast<std::size_t>(listener)]; }
  std::size_t rowCount(int listener) const { return rowCounts_[static_cast<std::size_t>(listener)]; }
  // "chain on: distortion 0.758, noise 0.338; squawk on", as the text file has it.
  static std::string chainText(const PairState& state);

 private:
  struct Pair {
    PairState state;
    Vec3 lastLinePosition;
    double seconds[3] = {0, 0, 0};
  };
  std::size_t index(int listener, int speaker) const {
    return static_cast<std::size_t>(listener) * users_ + static_cast<std::size_t>(speaker);
  }
  void writeLine(double t, int listener, int speaker, const PairState& state);

  const Scenario& scenario_;
  std::size_t users_;
  std::vector<Pair> pairs_;
  std::vector<std::vector<TimelineRow>> rows_;  // by listener
  std::vector<std::size_t> rowCounts_;
  std::FILE* text_ = nullptr;
  std::FILE* csv_ = nullptr;
};

}  // namespace vesk::multisim
