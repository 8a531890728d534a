#pragma once

// The page of one run (report.html in its output folder): one HTML file with
// its styles and a map drawn inline, no script, nothing from outside. It
// shows the run's outcome, every expectation (failed first), who heard whom,
// a map of the users' tracks with their talk spurts, and for each listener
// its WAV file to play, its plot and its timeline rows. The WAV files and
// plots stay beside it, named relative to it. Rendered from the run's data
// once the run has ended. One thread.

#include <string>
#include <vector>

#include "simulator/Scenario.h"
#include "simulator/Timeline.h"

namespace vesk::multisim {

struct ReportExpectation {
  enum class Status { Failed, NotReached, Passed };
  Status status = Status::Passed;
  const Expectation* expectation = nullptr;
  std::string outcome;  // what happened instead, for a failed or unreached one
};

struct ReportData {
  enum class Outcome { Passed, Failed, Stopped, Interrupted };
  const Scenario* scenario = nullptr;
  const Timeline* timeline = nullptr;
  double seconds = 0;        // scenario time the run reached
  std::string headline;      // "Scenario patrol: 4 users, 20.00 of 20.00 s in 3.1 s wall"
  Outcome outcome = Outcome::Passed;
  std::string verdict;       // "Passed", or why not: the summary's line
  std::vector<std::string> notes;  // a user's death, the voices' origins, ...
  std::vector<ReportExpectation> expectations;
  // By user: the plugin interface its voice client spoke (8 or 26), and how
  // its voice was made (empty without audio).
  std::vector<int> apis;
  std::vector<std::string> voices;
  // By user: the listener's WAV file and plot, relative to the page; empty
  // when there is none (a run without audio, a plot not drawn).
  std::vector<std::string> wavFiles;
  std::vector<std::string> plotFiles;
};

// Writes the page to path (through a file beside it, renamed when whole);
// false with the reason in error.
bool writeReport(const std::string& path, const ReportData& data, std::string* error);

// How an expectation reads: "bob hears alice over the radio at 3.000 s".
std::string describeExpectation(const Scenario& scenario, const Expectation& expectation);

// One line that says which users share which value, values in the order
// first met: "Voices: espeak-ng (all 4 users).", "Plugin interfaces: API 8
// (alice, bob); API 26 (carol)." A group names its users when they are few
// and counts them otherwise, so that the line stays a line at any size.
std::string groupedLine(const std::string& label, const std::vector<std::string>& users,
                        const std::vector<std::string>& values);

}  // namespace vesk::multisim
