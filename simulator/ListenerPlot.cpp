#include "simulator/ListenerPlot.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace vesk::audio {

namespace {

const char* wayColour(const std::string& way) {
  if (way == "direct") return "0x2ca02c";
  if (way == "radio") return "0x1f77b4";
  return "0xb0b0b0";
}

// gnuplot quotes: a single-quoted text doubles its single quotes.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Gains are drawn in dB down to this floor, where "not heard" lies.
constexpr double kFloorDb = -60.0;

double gainDb(double gain) { return gain > 0.0 ? std::max(20.0 * std::log10(gain), kFloorDb) : kFloorDb; }

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string listenerPlotScript(const std::string& path, const ListenerPlotData& data) {
  std::ostringstream script;
  std::vector<std::string> speakers;
  std::set<std::string> seen;
  for (const auto& point : data.heard) {
    if (seen.insert(point.speaker).second) speakers.push_back(point.speaker);
  }
  std::set<std::string> radioSpeakers;
  for (const auto& point : data.radio) radioSpeakers.insert(point.speaker);

  // Data first, as named blocks: one per speaker and series. A series
  // keeps only its changes (a crowd's plots have a point per tick and
  // speaker otherwise): a gain that changes at t is drawn as a step, the
  // old value up to t, the new one from t, each in the colour of its way.
  for (std::size_t s = 0; s < speakers.size(); ++s) {
    script << "$heard" << s << " << EOD\n";
    const ListenerPlotData::Heard* last = nullptr;
    for (const auto& point : data.heard) {
      if (point.speaker != speakers[s]) continue;
      if (last && last->gain == point.gain && last->way == point.way) continue;
      if (last) script << point.time << ' ' << gainDb(last->gain) << ' ' << wayColour(last->way) << '\n';
      script << point.time << ' ' << gainDb(point.gain) << ' ' << wayColour(point.way) << '\n';
      last = &point;
    }
    if (last) script << std::max(data.seconds, last->time) << ' ' << gainDb(last->gain) << ' ' << wayColour(last->way) << '\n';
    script << "EOD\n";
  }
  std::size_t r = 0;
  for (const std::string& speaker : radioSpeakers) {
    script << "$radio" << r++ << " << EOD\n";
    const ListenerPlotData::RadioLevels* last = nullptr;
    for (const auto& point : data.radio) {
      if (point.speaker != speaker || (last && last->distortion == point.distortion && last->hiss == point.hiss)) continue;
      script << point.time << ' ' << point.distortion << ' ' << point.hiss << '\n';
      last = &point;
    }
    if (last) script << std::max(data.seconds, last->time) << ' ' << last->distortion << ' ' << last->hiss << '\n';
    script << "EOD\n";
  }
  script << "$squawks << EOD\n";
  for (const auto& squawk : data.squawks) script << squawk.time << ' ' << (squawk.on ? "0xff7f0e" : "0xd62728") << '\n';
  script << "EOD\n$output << EOD\n";
  for (const auto& level : data.output) script << level.time << ' ' << level.decibels << '\n';
  script << "EOD\n";

  if (endsWith(path, ".png")) {
    script << "set terminal pngcairo size 1200,900 font ',10'\n";
  } else {
    script << "set terminal svg size 1200,900 dynamic font 'sans,11'\n";
  }
  script << "set output " << quoted(path) << "\n"
         << "set multiplot layout 3,1 title " << quoted("What " + data.listener + " heard") << "\n"
         << "set xrange [0:" << (data.seconds > 0 ? data.seconds : 1.0) << "]\nset grid\n"
         << "set key outside right top\nset lmargin 10\nset rmargin 24\n";

  // The range is set, not autoscaled: autoscaled, gnuplot warns on the
  // terminal when every gain is 0 and refuses to draw when there is none.
  double topGain = 1.0;
  for (const auto& point : data.heard) topGain = std::max(topGain, static_cast<double>(point.gain));
  script << "set title 'Gain of each speaker as heard, in dB (green direct, blue radio, grey not heard, at "
         << kFloorDb << ")'\n"
         << "set ylabel 'gain (dB)'\nset yrange [" << kFloorDb << ":" << std::ceil(gainDb(topGain)) + 3.0 << "]\n";
  if (speakers.empty()) {
    script << "plot NaN title 'nobody spoke'\n";
  } else {
    script << "plot ";
    for (std::size_t s = 0; s < speakers.size(); ++s) {
      script << (s ? ", " : "") << "$heard" << s << " using 1:2:3 with lines lw 2 lc rgb variable dt " << (s % 5 + 1)
             << " title " << quoted(speakers[s]);
    }
    script << "\n";
  }

  script << "set title 'Radio chains: voice distortion level and hiss volume; squawks (orange start, red end)'\n"
         << "set ylabel 'level'\nset yrange [0:1.1]\n";
  std::vector<std::string> curves;
  if (!data.squawks.empty()) curves.push_back("$squawks using 1:(1.05):2 with points pt 9 ps 1.5 lc rgb variable title 'squawk'");
  r = 0;
  for (const std::string& speaker : radioSpeakers) {
    std::string block = "$radio" + std::to_string(r++);
    curves.push_back(block + " using 1:2 with steps lw 2 title " + quoted(speaker + " distortion"));
    curves.push_back(block + " using 1:3 with steps lw 2 dt 2 title " + quoted(speaker + " hiss"));
  }
  if (curves.empty()) curves.push_back("NaN title 'no radio heard'");
  script << "plot ";
  for (std::size_t c = 0; c < curves.size(); ++c) script << (c ? ", " : "") << curves[c];
  script << "\n";

  script << "set title 'Output level (RMS, dB full scale)'\nset ylabel 'dB'\nset xlabel 'scenario time (s)'\n"
         << "set yrange [-80:0]\n";
  if (data.output.empty()) {  // a run that stopped before its first block
    script << "plot NaN title 'nothing rendered'\n";
  } else {
    script << "plot $output using 1:2 with lines lw 1.5 lc rgb '0x444444' title 'output'\n";
  }
  script << "unset multiplot\n";
  return script.str();
}

std::unique_ptr<multisim::Child> startListenerPlot(const std::string& path, const ListenerPlotData& data,
                                                   std::string* error) {
  // The script reaches gnuplot as a file in memory: nothing to write to a
  // pipe while it runs, nothing to remove afterwards.
  std::string script = listenerPlotScript(path, data);
  int input = memfd_create("vesk-plot", MFD_CLOEXEC);
  bool written = input >= 0 && write(input, script.data(), script.size()) == static_cast<ssize_t>(script.size()) &&
                 lseek(input, 0, SEEK_SET) == 0;
  if (!written) {
    if (input >= 0) close(input);
    *error = "cannot hand gnuplot its script for " + path;
    return nullptr;
  }
  multisim::ChildLaunch launch;
  launch.program = "gnuplot";  // from the PATH
  launch.folder = ".";
  launch.pipes = false;
  launch.input = input;
  std::unique_ptr<multisim::Child> child = multisim::Child::start(launch, error);
  close(input);
  if (!child) *error = "gnuplot cannot be started (scripts/install-deps.sh installs it): " + *error;
  return child;
}

bool writeListenerPlot(const std::string& path, const ListenerPlotData& data, std::string* error) {
  std::unique_ptr<multisim::Child> gnuplot = startListenerPlot(path, data, error);
  if (!gnuplot) return false;
  if (gnuplot->finish(120000) != "exit 0") {
    *error = "gnuplot failed to draw " + path + " (its complaint is on standard error)";
    return false;
  }
  return true;
}

}  // namespace vesk::audio
