#pragma once

// A plot over time of what one listener heard, drawn by gnuplot: each
// speaker's gain as the listener hears it, in dB, a colour per speaker;
// how each speaker was heard while talking (direct, radio, not heard); the
// radio chains' levels with the squawks as marks; the output level in dB.
// In a crowd only the few speakers heard longest are drawn apart, the rest
// as one "others" series, so that the plot and its key stay readable.

#include <memory>
#include <string>
#include <vector>

#include "simulator/Process.h"

namespace vesk::audio {

struct ListenerPlotData {
  std::string listener;
  double seconds = 0.0;  // the run's length
  struct Heard {
    double time;
    std::string speaker;
    std::string way;  // "direct", "radio" or "none"
    float gain;       // channel volume times the 3D gain
    bool talking;     // the speaker talks (heard or not)
  };
  std::vector<Heard> heard;
  struct RadioLevels {
    double time;
    std::string speaker;
    float distortion;  // the voice's distortion level
    float hiss;        // the oscillator channel's volume
  };
  std::vector<RadioLevels> radio;
  struct Squawk {
    double time;
    bool on;  // the start squawk, else the end squawk
  };
  std::vector<Squawk> squawks;
  struct Level {
    double time;
    float decibels;  // RMS of the output, full scale 0 dB
  };
  std::vector<Level> output;
};

// Starts gnuplot drawing the plot into path: SVG, or PNG when path ends in
// ".png". Null with the reason in error when gnuplot cannot be started; the
// plot is drawn when the process ends with "exit 0". gnuplot's own
// complaints go to standard error.
std::unique_ptr<multisim::Child> startListenerPlot(const std::string& path, const ListenerPlotData& data,
                                                   std::string* error);
// The same, waiting for gnuplot; false with the reason in error when it
// is missing or fails.
bool writeListenerPlot(const std::string& path, const ListenerPlotData& data, std::string* error);

// The gnuplot program that draws it, for the file given.
std::string listenerPlotScript(const std::string& path, const ListenerPlotData& data);

}  // namespace vesk::audio
