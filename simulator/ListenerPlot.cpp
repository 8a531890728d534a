#include "simulator/ListenerPlot.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>

namespace vesk::audio {

namespace {

// The ways a speaker is heard while talking, as the plot colours them.
const char* const kDirectColour = "0x2ca02c";
const char* const kRadioColour = "0x1f77b4";
const char* const kNotHeardColour = "0xd62728";

// A colour per speaker drawn apart, none of them a way's; the others grey.
const char* const kSpeakerColours[] = {"0x9467bd", "0xff7f0e", "0x8c564b", "0xe377c2", "0x17becf", "0xbcbd22"};
const char* const kOthersColour = "0x7f7f7f";
// At most this many speakers are drawn apart; a crowd's rest is one series.
constexpr std::size_t kDrawnApart = std::size(kSpeakerColours);

// gnuplot quotes: a single-quoted text doubles its single quotes.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Gains are drawn in dB down to this floor.
constexpr double kFloorDb = -60.0;

double gainDb(double gain) { return gain > 0.0 ? std::max(20.0 * std::log10(gain), kFloorDb) : kFloorDb; }

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// How one speaker (or the others together) is heard from a time on.
struct Sample {
  double time;
  const char* way;  // a way's colour, or null while not talking
  bool heard;
  float gain;
};

const char* wayOf(const ListenerPlotData::Heard& point) {
  if (point.way == "direct") return kDirectColour;
  if (point.way == "radio") return kRadioColour;
  return point.talking ? kNotHeardColour : nullptr;
}

// Of two ways at once, the one that tells more: heard over not heard.
const char* stronger(const char* a, const char* b) {
  auto rank = [](const char* way) {
    return way == kDirectColour ? 3 : way == kRadioColour ? 2 : way == kNotHeardColour ? 1 : 0;
  };
  return rank(b) > rank(a) ? b : a;
}

// The gain in dB as steps, broken where not heard: a gain that changes at
// t is drawn up to t and the new one from t. False when it was never heard
// (gnuplot complains of a block without points).
bool gainBlock(std::ostringstream& script, const std::string& name, const std::vector<Sample>& samples, double end) {
  if (std::none_of(samples.begin(), samples.end(), [](const Sample& sample) { return sample.heard; })) return false;
  script << name << " << EOD\n";
  const Sample* last = nullptr;
  for (const Sample& sample : samples) {
    if (last && last->heard == sample.heard && last->gain == sample.gain) continue;
    if (last && last->heard) script << sample.time << ' ' << gainDb(last->gain) << '\n';
    if (sample.heard) {
      if (last && !last->heard) script << '\n';
      script << sample.time << ' ' << gainDb(sample.gain) << '\n';
    }
    last = &sample;
  }
  if (last && last->heard) script << std::max(end, last->time) << ' ' << gainDb(last->gain) << '\n';
  script << "EOD\n";
  return true;
}

// The spans of each way while talking, as bars on the speaker's row:
// x, row, length, colour.
void waySpans(std::ostringstream& script, std::size_t row, const std::vector<Sample>& samples, double end) {
  for (std::size_t i = 0; i < samples.size();) {
    std::size_t j = i + 1;
    while (j < samples.size() && samples[j].way == samples[i].way) ++j;
    const double until = j < samples.size() ? samples[j].time : std::max(end, samples[i].time);
    if (samples[i].way && until > samples[i].time) {
      script << samples[i].time << ' ' << row << ' ' << until - samples[i].time << ' ' << samples[i].way << '\n';
    }
    i = j;
  }
}

}  // namespace

std::string listenerPlotScript(const std::string& path, const ListenerPlotData& data) {
  std::ostringstream script;
  // Each speaker's samples, and how long it was heard and how long it
  // talked unheard: those heard longest are drawn apart.
  struct Speaker {
    std::string name;
    std::vector<Sample> samples;
    double heard = 0, unheard = 0;
    // Credits a sample with the time up to until.
    void add(const Sample& sample, double until) {
      const double span = std::max(until - sample.time, 0.0);
      if (sample.heard) heard += span;
      else if (sample.way) unheard += span;
    }
  };
  std::vector<Speaker> speakers;
  std::map<std::string, std::size_t> index;
  for (const auto& point : data.heard) {
    auto [at, added] = index.emplace(point.speaker, speakers.size());
    if (added) speakers.push_back({point.speaker, {}, 0, 0});
    Speaker& speaker = speakers[at->second];
    if (!speaker.samples.empty()) speaker.add(speaker.samples.back(), point.time);
    const bool heard = point.way != "none";
    speaker.samples.push_back({point.time, wayOf(point), heard, heard ? point.gain : 0.0f});
  }
  for (Speaker& speaker : speakers) speaker.add(speaker.samples.back(), data.seconds);
  std::vector<const Speaker*> ranked;
  for (const Speaker& speaker : speakers) {
    if (speaker.heard > 0 || speaker.unheard > 0) ranked.push_back(&speaker);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Speaker* a, const Speaker* b) {
    return a->heard != b->heard ? a->heard > b->heard : a->unheard > b->unheard;
  });
  const std::size_t apart = ranked.size() <= kDrawnApart ? ranked.size() : kDrawnApart - 1;
  std::vector<const Speaker*> drawn(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(apart));
  // The others at each time: the loudest of them, and the way that tells most.
  std::vector<Sample> others;
  const std::size_t otherCount = ranked.size() - apart;
  if (otherCount > 0) {
    std::vector<const Speaker*> rest(ranked.begin() + static_cast<std::ptrdiff_t>(apart), ranked.end());
    std::vector<std::size_t> next(rest.size(), 0);
    for (;;) {
      double t = 1e300;
      for (std::size_t r = 0; r < rest.size(); ++r) {
        if (next[r] < rest[r]->samples.size()) t = std::min(t, rest[r]->samples[next[r]].time);
      }
      if (t == 1e300) break;
      Sample sample{t, nullptr, false, 0.0f};
      for (std::size_t r = 0; r < rest.size(); ++r) {
        while (next[r] < rest[r]->samples.size() && rest[r]->samples[next[r]].time <= t) ++next[r];
        if (next[r] == 0) continue;
        const Sample& now = rest[r]->samples[next[r] - 1];
        sample.way = stronger(sample.way, now.way);
        if (now.heard) sample.gain = sample.heard ? std::max(sample.gain, now.gain) : now.gain;
        sample.heard = sample.heard || now.heard;
      }
      others.push_back(sample);
    }
  }
  const std::string othersName = std::to_string(otherCount) + " others";

  // Data first, as named blocks; a series never heard keeps its place in
  // the key.
  std::vector<std::string> gains;  // the curve of each drawn speaker, and of the others
  for (std::size_t s = 0; s <= drawn.size(); ++s) {
    const bool speaker = s < drawn.size();
    if (!speaker && others.empty()) break;
    const std::string block = speaker ? "$heard" + std::to_string(s) : "$others";
    const bool heard = gainBlock(script, block, speaker ? drawn[s]->samples : others, data.seconds);
    gains.push_back((heard ? block + " using 1:2" : std::string("NaN")) + " with lines lw " + (speaker ? "2" : "1.5") +
                    " lc rgb '" + (speaker ? kSpeakerColours[s] : kOthersColour) + "' title " +
                    quoted(speaker ? drawn[s]->name : othersName));
  }
  std::ostringstream spans;
  for (std::size_t s = 0; s < drawn.size(); ++s) waySpans(spans, s, drawn[s]->samples, data.seconds);
  if (!others.empty()) waySpans(spans, drawn.size(), others, data.seconds);
  if (!spans.str().empty()) script << "$ways << EOD\n" << spans.str() << "EOD\n";
  // The radio chains of the speakers drawn apart.
  std::vector<std::size_t> radioSpeakers;  // into drawn
  for (std::size_t s = 0; s < drawn.size(); ++s) {
    const bool hasRadio = std::any_of(data.radio.begin(), data.radio.end(),
                                      [&](const auto& point) { return point.speaker == drawn[s]->name; });
    if (!hasRadio) continue;
    script << "$radio" << s << " << EOD\n";
    const ListenerPlotData::RadioLevels* last = nullptr;
    for (const auto& point : data.radio) {
      if (point.speaker != drawn[s]->name) continue;
      if (last && last->distortion == point.distortion && last->hiss == point.hiss) continue;
      script << point.time << ' ' << point.distortion << ' ' << point.hiss << '\n';
      last = &point;
    }
    script << std::max(data.seconds, last->time) << ' ' << last->distortion << ' ' << last->hiss << '\n';
    script << "EOD\n";
    radioSpeakers.push_back(s);
  }
  // The squawks, the starts and the ends each a block of their own.
  std::vector<std::string> squawkCurves;
  for (const bool on : {true, false}) {
    const std::string block = on ? "$squawksOn" : "$squawksOff";
    auto isOn = [&](const ListenerPlotData::Squawk& squawk) { return squawk.on == on; };
    if (std::none_of(data.squawks.begin(), data.squawks.end(), isOn)) continue;
    script << block << " << EOD\n";
    for (const auto& squawk : data.squawks) {
      if (isOn(squawk)) script << squawk.time << '\n';
    }
    script << "EOD\n";
    squawkCurves.push_back(block + " using 1:(1.05) with points pt 9 ps 1.5 lc rgb '" + (on ? "0xff7f0e" : "0xd62728") +
                           "' title " + (on ? "'squawk start'" : "'squawk end'"));
  }
  script << "$output << EOD\n";
  for (const auto& level : data.output) script << level.time << ' ' << level.decibels << '\n';
  script << "EOD\n";

  if (endsWith(path, ".png")) {
    script << "set terminal pngcairo size 1200,1100 font ',10'\n";
  } else {
    script << "set terminal svg size 1200,1100 dynamic font 'sans,11'\n";
  }
  // Names are shown as they are, underscores too.
  script << "set termoption noenhanced\nset output " << quoted(path) << "\n"
         << "set multiplot layout 4,1 title " << quoted("What " + data.listener + " heard") << "\n"
         << "set xrange [0:" << (data.seconds > 0 ? data.seconds : 1.0) << "]\nset grid\n"
         << "set key outside right top\nset lmargin 12\nset rmargin 24\n";
  const std::string othersTitle = others.empty() ? "" : ", the " + othersName + " as their loudest";

  // The range is set, not autoscaled: autoscaled, gnuplot warns on the
  // terminal when every gain is 0 and refuses to draw when there is none.
  double topGain = 1.0;
  for (const auto& point : data.heard) topGain = std::max(topGain, static_cast<double>(point.gain));
  script << "set title " << quoted("Gain of each speaker as heard, in dB (none drawn while not heard" + othersTitle + ")")
         << "\nset ylabel 'gain (dB)'\nset yrange [" << kFloorDb << ":" << std::ceil(gainDb(topGain)) + 3.0 << "]\n";
  std::vector<std::string> curves = gains;
  if (curves.empty()) curves.push_back("NaN title 'nobody spoke'");
  script << "plot ";
  for (std::size_t c = 0; c < curves.size(); ++c) script << (c ? ", " : "") << curves[c];
  script << "\n";

  // How each speaker was heard while talking: a row each, a bar per span.
  const std::size_t rows = drawn.size() + (others.empty() ? 0 : 1);
  script << "set title 'How each speaker was heard while talking'\nunset ylabel\nset grid x\nset grid noy\n"
         << "set yrange [" << (rows > 0 ? static_cast<double>(rows) - 0.5 : 0.5) << ":-0.5]\nset ytics (";
  for (std::size_t s = 0; s < rows; ++s) {
    script << (s ? ", " : "") << quoted(s < drawn.size() ? drawn[s]->name : othersName) << ' ' << s;
  }
  script << ")\n";
  script << "plot "
         << (spans.str().empty() ? "" : "$ways using 1:2:3:(0):4 with vectors nohead lw 10 lc rgb variable notitle, ")
         << "NaN with lines lw 10 lc rgb '" << kDirectColour << "' title 'direct', "
         << "NaN with lines lw 10 lc rgb '" << kRadioColour << "' title 'radio', "
         << "NaN with lines lw 10 lc rgb '" << kNotHeardColour << "' title 'not heard'\n"
         << "set ytics autofreq\nset grid\n";

  script << "set title 'Radio chains: voice distortion level (solid) and hiss volume (dashed); squawks'\n"
         << "set ylabel 'level'\nset yrange [0:1.1]\n";
  curves = squawkCurves;
  for (std::size_t s : radioSpeakers) {
    const std::string block = "$radio" + std::to_string(s), colour = kSpeakerColours[s];
    curves.push_back(block + " using 1:2 with steps lw 2 lc rgb '" + colour + "' title " + quoted(drawn[s]->name));
    curves.push_back(block + " using 1:3 with steps lw 2 dt 2 lc rgb '" + colour + "' notitle");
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
