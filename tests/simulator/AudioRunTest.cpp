// What the listeners of a vesk_sim run hear: the WAV file each host mixed,
// held against the run's timeline and against the sounds that went in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "standins/audio/AudioFile.h"
#include "tests/simulator/SimRunTest.h"
#include "standins/audioengine/Mixer.h"
#include "tools/squawkgen/SquawkGenerator.h"

namespace vesk::multisim {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = sim::kMixRate;
constexpr std::size_t kWindow = kRate / 20;  // 50 ms
constexpr double kTick = 0.05;

double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  to = std::min(to, samples.size());
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

double decibels(double level) { return level > 1e-6 ? 20.0 * std::log10(level) : -120.0; }

std::size_t frame(double seconds) { return static_cast<std::size_t>(seconds * kRate); }

// The level of the 50-ms window that ends at a tick.
double windowLevel(const std::vector<float>& samples, double tick) {
  return decibels(rms(samples, frame(tick) - kWindow, frame(tick)));
}

double crestFactor(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double peak = 0.0;
  for (std::size_t i = from; i < to; ++i) peak = std::max(peak, static_cast<double>(std::fabs(samples[i])));
  return peak / rms(samples, from, to);
}

// Where in [from, to) the sound best lines up with the samples.
std::size_t bestMatch(const std::vector<float>& samples, const std::vector<float>& sound, std::size_t from, std::size_t to) {
  std::size_t best = from;
  double bestScore = -1e30;
  for (std::size_t at = from; at < to && at + sound.size() <= samples.size(); ++at) {
    double score = 0.0;
    for (std::size_t i = 0; i < sound.size(); i += 2) score += static_cast<double>(samples[at + i]) * sound[i];
    if (score > bestScore) {
      bestScore = score;
      best = at;
    }
  }
  return best;
}

// The first 10-ms window in [from, to) whose 1 kHz power stands ten
// times above the mean of the first ten windows (hiss only): where the
// voice's tone begins.
std::size_t toneOnset(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  constexpr std::size_t kSpan = kRate / 100;
  auto power = [&](std::size_t at) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < kSpan; ++i) {
      double phase = 2.0 * 3.14159265358979 * 1000.0 * static_cast<double>(at + i) / kRate;
      re += samples[at + i] * std::cos(phase);
      im += samples[at + i] * std::sin(phase);
    }
    return re * re + im * im;
  };
  std::vector<double> powers;
  for (std::size_t at = from; at + kSpan <= to; at += kSpan) powers.push_back(power(at));
  double hiss = 0.0;
  for (std::size_t i = 0; i < 10 && i < powers.size(); ++i) hiss += powers[i] / 10.0;
  for (std::size_t i = 0; i < powers.size(); ++i) {
    if (powers[i] > 10.0 * hiss + 1e-9) return from + i * kSpan;
  }
  return to;
}

// One listener and speaker's timeline: the heard state from each change on.
struct Change {
  double at;
  std::string heard;
  std::string squawks;
};

class AudioRunTest : public SimRunTest {
 protected:
  // Runs vesk_sim on the scenario into out/NAME; true when every
  // expectation of the scenario held.
  bool run(const std::string& scenario, const std::string& name, const std::string& api = "8") {
    auto child = startSim({scenario, "--api", api, "--out", (folder_ / name).string()}, name + "-stderr.txt");
    if (!child) return false;
    std::vector<std::string> lines;
    while (child->readLines(&lines)) {
    }
    std::string ended = child->finish(120000);
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    EXPECT_EQ(ended, "exit 0") << out;
    EXPECT_NE(out.find(name + "/bob.wav"), std::string::npos) << "the summary names the files:\n" << out;
    return ended == "exit 0";
  }

  std::vector<float> heard(const std::string& run, const std::string& listener) {
    std::vector<float> samples;
    std::string error;
    EXPECT_TRUE(audio::readMono((folder_ / run / (listener + ".wav")).string(), &samples, &error)) << error;
    return samples;
  }

  // Every speaker's changes as the listener heard them, by speaker.
  std::map<std::string, std::vector<Change>> timeline(const std::string& run, const std::string& listener) {
    std::map<std::string, std::vector<Change>> changes;
    std::ifstream in(folder_ / run / "timeline.csv");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::stringstream split(line);
      for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
      if (!line.empty() && line.back() == ',') fields.push_back("");
      if (fields.size() != 14 || fields[1] != listener || fields[0] == "time") continue;
      changes[fields[2]].push_back({std::stod(fields[0]), fields[3], fields[12]});
    }
    return changes;
  }

  // Windows where the timeline has nobody heard and no squawk sounding are
  // silent; where someone is heard, speech fills most windows.
  void expectAudioFollowsTimeline(const std::string& run, const std::string& listener, double duration) {
    std::vector<float> samples = heard(run, listener);
    auto changes = timeline(run, listener);
    auto heardAt = [&](double t) {
      for (const auto& [speaker, list] : changes) {
        std::string state = "none";
        for (const Change& change : list) {
          if (change.at <= t + 1e-6) state = change.heard;
        }
        if (state != "none") return true;
      }
      return false;
    };
    auto squawkNear = [&](double t) {  // a squawk lasts under 0.25 s
      for (const auto& [speaker, list] : changes) {
        for (const Change& change : list) {
          if (!change.squawks.empty() && change.at <= t + 1e-6 && change.at > t - 0.35) return true;
        }
      }
      return false;
    };
    int heardWindows = 0, loudWindows = 0;
    // The window that ends at t is what the timeline says from t - kTick on.
    for (double t = kTick; t + kTick < duration && frame(t) <= samples.size(); t += kTick) {
      double level = windowLevel(samples, t);
      bool now = heardAt(t), before = heardAt(t - kTick);
      if (!before && !squawkNear(t - kTick)) {
        EXPECT_LT(level, -90.0) << listener << " at " << t << " s: nobody is heard, yet there is sound";
      } else if (now && before) {
        ++heardWindows;
        loudWindows += level > -45.0 ? 1 : 0;
      }
    }
    EXPECT_GE(loudWindows, heardWindows * 2 / 3) << listener << ": speech is heard too seldom";
  }
};

TEST_F(AudioRunTest, TheTwoAndThreeUserScenariosSoundAsTheirTimelinesSay) {
  const std::string scenarios = VESK_SIM_SCENARIOS;
  ASSERT_TRUE(run(scenarios + "/direct.json", "direct"));
  ASSERT_TRUE(run(scenarios + "/radio.json", "radio"));

  // Direct speech, then heard directly while deaf, then a dead speaker.
  expectAudioFollowsTimeline("direct", "bob", 8.0);
  expectAudioFollowsTimeline("direct", "alice", 8.0);
  // Over the radio; carol is on another frequency and hears nothing.
  expectAudioFollowsTimeline("radio", "bob", 9.0);
  expectAudioFollowsTimeline("radio", "alice", 9.0);
  expectAudioFollowsTimeline("radio", "carol", 9.0);
  EXPECT_LT(decibels(rms(heard("radio", "carol"), 0, frame(9.0))), -90.0);

  // The same voice (alice's line) heard directly and over the radio: the
  // radio's distortion flattens its peaks.
  double direct = crestFactor(heard("direct", "bob"), frame(1.2), frame(1.9));
  double radio = crestFactor(heard("radio", "bob"), frame(1.3), frame(2.8));
  EXPECT_LT(radio, direct * 0.8) << "crest factor direct " << direct << ", radio " << radio;
}

// Today's voice client (API 26) plays the voices through the plugin's own
// voice path: the listeners hear what their timelines say, and the radio
// is the plugin's chain, not the engine's.
TEST_F(AudioRunTest, Api26ListenersHearThePluginsOwnVoicePath) {
  const std::string scenarios = VESK_SIM_SCENARIOS;
  ASSERT_TRUE(run(scenarios + "/direct.json", "direct26", "26"));
  ASSERT_TRUE(run(scenarios + "/radio.json", "radio26", "26"));
  expectAudioFollowsTimeline("direct26", "bob", 8.0);
  expectAudioFollowsTimeline("radio26", "bob", 9.0);
  expectAudioFollowsTimeline("radio26", "carol", 9.0);
  EXPECT_LT(decibels(rms(heard("radio26", "carol"), 0, frame(9.0))), -90.0);
  double direct = crestFactor(heard("direct26", "bob"), frame(1.2), frame(1.9));
  double radio = crestFactor(heard("radio26", "bob"), frame(1.3), frame(2.8));
  EXPECT_LT(radio, direct * 0.8) << "crest factor direct " << direct << ", radio " << radio;
}

// Alice's voice here is half a second of silence, then a 1 kHz tone: the
// squawks, the hiss and the voice each show apart.
TEST_F(AudioRunTest, DistanceHissAndSquawksAsAListenerHearsThem) {
  std::vector<float> voice(frame(1.5), 0.0f);
  for (std::size_t i = frame(0.5); i < voice.size(); ++i) {
    voice[i] = 0.4f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 1000.0 * static_cast<double>(i) / kRate));
  }
  std::vector<float> stereo;
  for (float sample : voice) stereo.insert(stereo.end(), {sample, sample});
  audio::WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open((folder_ / "voice.wav").string(), &error)) << error;
  writer.write(stereo);
  writer.close();
  // Bob listens; alice speaks directly at 3 m and at 12 m, then over the
  // radio at 150 m (signal 0.85) and at 800 m (signal 0.2).
  std::ofstream(folder_ / "hearing.json") << R"({
    "name": "hearing", "duration": 13,
    "users": [
      {"name": "alice", "clientId": 2, "voice": "voice.wav",
       "track": [{"at": 0, "position": [3, 0, 0]}, {"at": 2.2, "position": [3, 0, 0]},
                 {"at": 2.8, "position": [12, 0, 0]}, {"at": 4.2, "position": [12, 0, 0]},
                 {"at": 4.8, "position": [150, 0, 0]}, {"at": 8.2, "position": [150, 0, 0]},
                 {"at": 8.8, "position": [800, 0, 0]}],
       "radios": [{"id": "radio_A", "frequency": 3000, "key": "F1"}]},
      {"name": "bob", "clientId": 3, "position": [0, 0, 0],
       "radios": [{"id": "radio_A", "frequency": 3000}]}
    ],
    "events": [
      {"at": 1, "user": "alice", "speak": "direct", "until": 2},
      {"at": 3, "user": "alice", "speak": "direct", "until": 4},
      {"at": 5.5, "user": "alice", "speak": "radio_A", "until": 7.5},
      {"at": 9.5, "user": "alice", "speak": "radio_A", "until": 11.5}
    ],
    "expect": [
      {"at": 1.5, "listener": "bob", "speaker": "alice", "hears": "direct"},
      {"at": 3.5, "listener": "bob", "speaker": "alice", "hears": "direct"},
      {"at": 6.5, "listener": "bob", "speaker": "alice", "hears": "radio"},
      {"at": 10.5, "listener": "bob", "speaker": "alice", "hears": "radio"}
    ]})";
  ASSERT_TRUE(run((folder_ / "hearing.json").string(), "hearing"));
  std::vector<float> bob = heard("hearing", "bob");
  std::vector<Change> alice = timeline("hearing", "bob")["alice"];
  std::vector<double> starts, ends;  // of each spurt, direct or radio
  for (std::size_t i = 0; i < alice.size(); ++i) {
    bool on = alice[i].heard != "none", was = i > 0 && alice[i - 1].heard != "none";
    if (on && !was) starts.push_back(alice[i].at);
    if (!on && was) ends.push_back(alice[i].at);
  }
  ASSERT_EQ(starts.size(), 4u);
  ASSERT_EQ(ends.size(), 4u);

  // The same spurt at 12 m is 0.7 of its level at 3 m.
  double near = rms(bob, frame(starts[0]), frame(ends[0]));
  double far = rms(bob, frame(starts[1]), frame(ends[1]));
  EXPECT_NEAR(decibels(far / near), decibels(0.7), 1.0);

  const std::string onBytes = tools::makeSquawk(tools::kSquawkOnBytes, true);
  const std::vector<float> on = sim::parseWave(onBytes.data(), onBytes.size());
  const std::string offBytes = tools::makeSquawk(tools::kSquawkOffBytes, false);
  const std::vector<float> off = sim::parseWave(offBytes.data(), offBytes.size());
  for (int reception : {2, 3}) {
    const double start = starts[static_cast<std::size_t>(reception)], end = ends[static_cast<std::size_t>(reception)];
    // The start squawk begins with the reception, the voice's tone half a
    // second later, as the timeline has them, each within a mixing block.
    std::size_t squawkAt = bestMatch(bob, on, frame(start - 2 * kTick), frame(start + kTick));
    EXPECT_NEAR(static_cast<double>(squawkAt), static_cast<double>(frame(start)), sim::kBlockFrames) << reception;
    std::size_t toneAt = toneOnset(bob, frame(start + 0.3), frame(end));
    EXPECT_NEAR(static_cast<double>(toneAt), static_cast<double>(frame(start + 0.5)), kRate / 100 + sim::kBlockFrames)
        << reception;
    EXPECT_GT(decibels(rms(bob, frame(start + 0.3), frame(start + 0.4))), -60.0) << "the hiss of reception " << reception;
    // After the end: the end squawk for its length, then silence.
    std::size_t last = frame(end + 1.0);
    while (last > frame(end - kTick) && bob[last - 1] == 0.0f) --last;
    std::size_t offAt = bestMatch(bob, off, frame(end - 2 * kTick), frame(end + kTick));
    EXPECT_NEAR(static_cast<double>(offAt), static_cast<double>(frame(end)), sim::kBlockFrames) << "the end squawk " << reception;
    EXPECT_NEAR(static_cast<double>(last - offAt), static_cast<double>(off.size()), kRate * 0.002) << reception;
    EXPECT_LT(decibels(rms(bob, frame(end + 0.3), frame(end + 1.0))), -90.0) << "silence after reception " << reception;
  }
  // Weaker signal, louder hiss: its channel goes from 0.3375 to 0.5.
  double strong = rms(bob, frame(starts[2] + 0.3), frame(starts[2] + 0.45));
  double weak = rms(bob, frame(starts[3] + 0.3), frame(starts[3] + 0.45));
  EXPECT_GT(weak / strong, 1.25) << "hiss at signal 0.85: " << decibels(strong) << " dB, at 0.2: " << decibels(weak);

  // The speaker hears her own squawks, alone: each sounds its whole length.
  std::vector<float> own = heard("hearing", "alice");
  for (const auto& [sound, around] : {std::pair{on, starts[2]}, std::pair{off, ends[2]}}) {
    std::size_t first = frame(around - 0.5), last = frame(around + 0.5);
    while (first < last && own[first] == 0.0f) ++first;
    while (last > first && own[last - 1] == 0.0f) --last;
    std::size_t soundFirst = 0, soundLast = sound.size();
    while (soundFirst < soundLast && sound[soundFirst] == 0.0f) ++soundFirst;
    while (soundLast > soundFirst && sound[soundLast - 1] == 0.0f) --soundLast;
    EXPECT_EQ(last - first, soundLast - soundFirst) << "own squawk near " << around << " s";
  }
}

// A squawk sounds alike to a user of either interface: alice's client hands
// the plugin its engine (API 8), dave's hands over voice frames and plays
// the squawks as its own wave files (API 26). Each keys the radio alone and
// hears his own squawks; nothing else sounds then.
TEST_F(AudioRunTest, SquawksSoundAsLoudUnderEitherInterface) {
  std::ofstream(folder_ / "squawks.json") << R"({
    "name": "squawks", "duration": 3.5,
    "users": [
      {"name": "alice", "clientId": 2, "api": 8, "position": [0, 0, 0],
       "radios": [{"id": "radio_A", "frequency": 3000, "key": "F1"}]},
      {"name": "bob", "clientId": 3, "api": 26, "position": [0, 150, 0],
       "radios": [{"id": "radio_A", "frequency": 3000, "key": "F1"}]}
    ],
    "events": [
      {"at": 0.5, "user": "alice", "speak": "radio_A", "until": 1.0},
      {"at": 2.0, "user": "bob", "speak": "radio_A", "until": 2.5}
    ]})";
  ASSERT_TRUE(run((folder_ / "squawks.json").string(), "squawks"));
  // The energy of the squawk that sounds from each keying and release on,
  // before anything else does.
  auto energy = [&](const std::string& user, double at) {
    const std::vector<float> own = heard("squawks", user);
    const double level = rms(own, frame(at - 0.1), frame(at + 0.45));
    return level * level;
  };
  for (const auto& [api8, api26, what] : {std::tuple{0.5, 2.0, "start"}, std::tuple{1.0, 2.5, "end"}}) {
    const double alice = energy("alice", api8), bob = energy("bob", api26);
    ASSERT_GT(alice, 1e-6) << what;
    EXPECT_NEAR(10.0 * std::log10(bob / alice), 0.0, 0.5) << "the " << what << " squawk";
  }
}

}  // namespace
}  // namespace vesk::multisim
