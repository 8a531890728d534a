// Speakers' voices, the WAV writer and the listener plot: real programs
// (espeak-ng, gnuplot) and real files.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "standins/audio/AudioFile.h"
#include "simulator/ListenerPlot.h"
#include "standins/audio/Speech.h"
#include "standins/audioengine/Mixer.h"

namespace vesk::audio {
namespace {

// RMS of each 50 ms window.
std::vector<double> windowLevels(const std::vector<float>& samples) {
  // Whole windows only: the loop stops once fewer than kWindow samples remain, so a trailing
  // partial window is dropped and a signal shorter than one window yields no levels.
  constexpr std::size_t kWindow = sim::kMixRate / 20;
  std::vector<double> levels;
  for (std::size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
    double sum = 0.0;
    // Squares are summed in double so that thousands of small float products do not lose precision
    // before the square root.
    for (std::size_t i = start; i < start + kWindow; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    levels.push_back(std::sqrt(sum / kWindow));
  }
  return levels;
}

// Speech comes in syllables: loud windows and nearly silent ones.
void expectSpeechLike(const std::vector<float>& samples, const std::string& what) {
  std::vector<double> levels = windowLevels(samples);
  // At least ten windows, half a second of sound, so that the counts below mean something; the
  // assertion also guarantees max_element has a non-empty range.
  ASSERT_GE(levels.size(), 10u) << what;
  double loudest = *std::max_element(levels.begin(), levels.end());
  // Levels are judged against the loudest window: quiet is below a tenth of it, loud above a
  // third, so the check does not depend on the overall volume.
  auto quiet = std::count_if(levels.begin(), levels.end(), [loudest](double l) { return l < loudest / 10; });
  auto loud = std::count_if(levels.begin(), levels.end(), [loudest](double l) { return l > loudest / 3; });
  EXPECT_GT(loudest, 0.02) << what;
  EXPECT_GE(quiet, 1) << what;
  // At least a quarter of the windows must be loud: with 40 windows, 10 or more must exceed a
  // third of the peak.
  EXPECT_GE(loud, static_cast<long>(levels.size() / 4)) << what;
}

// The frequency with the most energy between 60 and 400 Hz, by
// autocorrelation of the loudest half second.
double pitchOf(const std::vector<float>& samples) {
  std::size_t best = 0;
  double bestScore = -1.0;
  const std::size_t span = sim::kMixRate / 2;
  // Only when there is more than a second of sound does the analysed half second start a quarter
  // of the way in, skipping the onset; shorter signals are read from their first sample.
  const std::size_t start = samples.size() > span * 2 ? samples.size() / 4 : 0;
  // Lags from kMixRate/400 to kMixRate/60 samples correspond to 400 Hz down to 60 Hz, so the
  // search covers that pitch range only.
  for (std::size_t lag = sim::kMixRate / 400; lag <= sim::kMixRate / 60; ++lag) {
    double score = 0.0;
    // The sum is cut at the end of the samples or of the half second, whichever comes first, so
    // short signals never read past their end.
    for (std::size_t i = start; i + lag < std::min(samples.size(), start + span); ++i) score += samples[i] * samples[i + lag];
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  // The lag with the highest raw autocorrelation becomes the pitch: a best lag of kMixRate/120
  // samples gives 120 Hz.
  return static_cast<double>(sim::kMixRate) / static_cast<double>(best);
}

TEST(SpeechTest, EspeakSpeaksTheLineInADifferentVoicePerSpeaker) {
  Speech first, second;
  std::string error;
  // The two requests differ only in their third field, 0 against 1, and must give voices whose
  // pitches differ by more than 10 Hz.
  ASSERT_TRUE(speakerVoice({"Bravo two, moving to the ridge line now", "", 0}, &first, &error)) << error;
  ASSERT_TRUE(speakerVoice({"Bravo two, moving to the ridge line now", "", 1}, &second, &error)) << error;

  EXPECT_EQ(first.source, "espeak-ng");
  double seconds = static_cast<double>(first.samples.size()) / sim::kMixRate;
  EXPECT_GT(seconds, 1.0);
  EXPECT_LT(seconds, 6.0);
  expectSpeechLike(first.samples, "espeak-ng");
  EXPECT_GT(std::fabs(pitchOf(first.samples) - pitchOf(second.samples)), 10.0);
}

TEST(SpeechTest, WithoutEspeakAGeneratedSpeechLikeSignalStandsInAndSaysSo) {
  // The fourth field names a program that does not exist, so speakerVoice has to fall back on the
  // generated signal and still succeed.
  VoiceRequest request{"Contact, north east, two hundred metres", "", 2, "vesk-no-such-espeak"};
  Speech speech;
  std::string error;
  ASSERT_TRUE(speakerVoice(request, &speech, &error));

  EXPECT_NE(speech.source.find("generated"), std::string::npos);
  EXPECT_NE(speech.source.find("vesk-no-such-espeak"), std::string::npos);
  // The generated signal lasts 0.075 s per character of the line: these 39 characters give about
  // 2.925 s.
  EXPECT_NEAR(static_cast<double>(speech.samples.size()) / sim::kMixRate, 0.075 * request.line.size(), 0.01);
  expectSpeechLike(speech.samples, "generated");
  // The same arguments give identical samples, and the third check requires different speakers to
  // differ in pitch by more than 20 Hz.
  EXPECT_EQ(generatedSpeech(2, 1.0), generatedSpeech(2, 1.0));
  EXPECT_GT(std::fabs(pitchOf(generatedSpeech(0, 2.0)) - pitchOf(generatedSpeech(1, 2.0))), 20.0);
}

TEST(AudioFileTest, AWrittenWavReadsBackClippedAtFullScaleAndANamedFileIsUsedAsTheVoice) {
  test::TempDir dir;
  const std::string path = dir.file("heard.wav");
  WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path, &error)) << error;
  // Left, right: the mono reading is their mean.
  ASSERT_TRUE(writer.write({0.5f, 0.25f, -0.5f, -0.5f}));
  // Both channels at 2.0 are past full scale, so this frame reads back clipped to 1.0.
  ASSERT_TRUE(writer.write({2.0f, 2.0f}));
  writer.close();

  Speech speech;
  // A non-empty second field names a WAV file to use as the voice; the line is then not spoken,
  // and source is the file's path.
  ASSERT_TRUE(speakerVoice({"unused", path, 0}, &speech, &error)) << error;
  EXPECT_EQ(speech.source, path);
  ASSERT_EQ(speech.samples.size(), 3u);
  EXPECT_NEAR(speech.samples[0], 0.375f, 1e-4);
  EXPECT_NEAR(speech.samples[1], -0.5f, 1e-4);
  EXPECT_NEAR(speech.samples[2], 1.0f, 1e-4);

  // A named file that cannot be read is an error with a message, not a fallback to espeak-ng or
  // the generated signal.
  EXPECT_FALSE(speakerVoice({"unused", dir.file("missing.wav"), 0}, &speech, &error));
  EXPECT_FALSE(error.empty());
}

TEST(ListenerPlotTest, DrawsEverySeriesAsSvgAndPng) {
  ListenerPlotData data;
  data.listener = "bob";
  data.seconds = 4.0;
  // Each entry: time, speaker, how it is heard, gain, and whether the speaker is talking.
  data.heard = {{0.0, "alice", "none", 0.0f, false}, {1.0, "alice", "radio", 0.8f, true},
                {3.0, "alice", "none", 0.0f, false}, {0.5, "carol", "direct", 0.7f, true}};
  data.radio = {{1.0, "alice", 0.75f, 0.3f}, {3.0, "alice", 0.0f, 0.0f}};
  data.squawks = {{1.0, true}, {3.0, false}};
  data.output = {{0.0, -80.0f}, {1.0, -20.0f}, {3.0, -80.0f}};
  test::TempDir dir;
  std::string error;

  ASSERT_TRUE(writeListenerPlot(dir.file("bob.svg"), data, &error)) << error;
  ASSERT_TRUE(writeListenerPlot(dir.file("bob.png"), data, &error)) << error;

  std::ifstream svg(dir.file("bob.svg"));
  std::stringstream text;
  text << svg.rdbuf();
  for (const char* part : {"<svg", "What bob heard", "alice", "carol", "heard while talking", "not heard", "squawk start",
                           "squawk end", "output"}) {
    EXPECT_NE(text.str().find(part), std::string::npos) << part;
  }
  std::ifstream png(dir.file("bob.png"), std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  // The first byte of a PNG signature is not text, so bytes 1 to 3 are compared.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

// What the process writes on its standard error (gnuplot's complaints go
// there) while the object lives.
class StandardErrorCapture {
 public:
  // saved_ keeps a duplicate of the original standard error so that restore can put it back.
  explicit StandardErrorCapture(const std::string& path) : path_(path), saved_(dup(STDERR_FILENO)) {
    // Flushed first so that text already buffered reaches the old destination, not the capture
    // file.
    std::fflush(stderr);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The file now serves as descriptor 2; its own descriptor is closed, and output keeps going to
    // the file through descriptor 2.
    dup2(file, STDERR_FILENO);
    close(file);
  }
  ~StandardErrorCapture() { restore(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  std::string text() {
    // Restored before reading so that everything written has been flushed to the file; a later
    // restore from the destructor then does nothing.
    restore();
    std::ifstream file(path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  void restore() {
    // saved_ is -1 once restored, which makes restore safe to call twice.
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

  std::string path_;
  int saved_;
};

TEST(ListenerPlotTest, ListenersWhoHeardNobodyArePlottedWithoutComplaint) {
  ListenerPlotData silent;  // every speaker at gain 0
  silent.listener = "carol";
  silent.seconds = 4.0;
  // Both speakers are at gain 0 and only dave is talking, so the plot has rows but nothing heard.
  silent.heard = {{0.0, "alice", "none", 0.0f, false}, {2.0, "dave", "none", 0.0f, true}};
  silent.output = {{0.0, -120.0f}, {4.0, -120.0f}};
  ListenerPlotData empty;  // no speaker at all
  empty.listener = "erin";
  test::TempDir dir;
  for (const ListenerPlotData* data : {&silent, &empty}) {
    SCOPED_TRACE(data->listener);
    // A capture per listener, each read before the next one starts, so each listener's gnuplot
    // output is checked apart.
    StandardErrorCapture capture(dir.file(data->listener + "-stderr.txt"));
    std::string error;
    EXPECT_TRUE(writeListenerPlot(dir.file(data->listener + ".svg"), *data, &error)) << error;
    EXPECT_EQ(capture.text(), "");
  }
}

// The lines of one of the plot's data blocks ("$ways").
std::vector<std::string> dataBlock(const std::string& script, const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(script);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (inside && line == "EOD") break;
    if (inside) lines.push_back(line);
    // The header line itself is not collected, because inside becomes true only after the checks
    // above; a missing block gives no lines, and a block without EOD runs to the end of the
    // script.
    inside = inside || line == name + " << EOD";
  }
  return lines;
}

// The plot command of the panel whose title begins so.
std::string panelPlot(const std::string& script, const std::string& title) {
  const std::size_t at = script.find("set title '" + title);
  if (at == std::string::npos) return "";
  const std::size_t plot = script.find("\nplot ", at);
  // The line after the title that begins with plot, without its newline; with no newline after it,
  // the length wraps around and substr takes the rest of the script.
  return plot == std::string::npos ? "" : script.substr(plot + 1, script.find('\n', plot + 1) - plot - 1);
}

// Each span of a way while the speaker talks is a bar on its row (time,
// row, length, colour): green direct, blue radio, red not heard; nothing
// while it does not talk.
TEST(ListenerPlotTest, EveryWayASpeakerIsHeardWhileTalkingIsABarNotHeardToo) {
  using H = ListenerPlotData::Heard;
  struct Case {
    const char* what;
    std::vector<H> heard;
    std::vector<std::string> bars;
  } cases[] = {
      {"heard directly, then silent",
       {{0, "alice", "none", 0, false}, {1, "alice", "direct", 0.5f, true}, {2, "alice", "none", 0, false}},
       {"1 0 1 0x2ca02c"}},
      {"talking unheard to the end", {{0, "alice", "none", 0, false}, {1, "alice", "none", 0, true}}, {"1 0 3 0xd62728"}},
      {"over the radio, then unheard while still talking",
       {{0, "alice", "radio", 0.8f, true}, {2, "alice", "none", 0, true}, {3, "alice", "none", 0, false}},
       {"0 0 2 0x1f77b4", "2 0 1 0xd62728"}},
      {"a second speaker on the next row",
       {{0, "alice", "none", 0, false}, {0, "bob", "none", 0, true}, {1, "alice", "direct", 1.0f, true}},
       {"1 0 3 0x2ca02c", "0 1 4 0xd62728"}},
      {"never talking", {{0, "alice", "none", 0, false}, {2, "alice", "none", 0, false}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListenerPlotData data;
    data.listener = "carol";
    data.seconds = 4.0;
    data.heard = c.heard;
    const std::string script = listenerPlotScript("carol.svg", data);
    EXPECT_EQ(dataBlock(script, "$ways"), c.bars) << script;
  }
}

// 63 speakers: the five heard longest each in a colour of its own, the
// rest as one series, so that the key has six entries, not 63.
TEST(ListenerPlotTest, InACrowdTheSpeakersHeardLongestAreDrawnApartInColoursAndTheRestAsOne) {
  ListenerPlotData data;
  data.listener = "u00";
  data.seconds = 10.0;
  for (int s = 1; s < 64; ++s) {
    char name[8];
    std::snprintf(name, sizeof name, "u%02d", s);
    data.heard.push_back({0.0, name, "none", 0.0f, false});
    // Odd-numbered speakers are heard directly and even ones over the radio, so both ways appear
    // among the five.
    data.heard.push_back({1.0, name, s % 2 ? "direct" : "radio", 0.5f, true});
    // Speaker s talks from 1 s to 1 + 0.1·s s, so u63 talks 6.3 s and u01 only 0.1 s, and the five
    // longest are u63 down to u59.
    data.heard.push_back({1.0 + 0.1 * s, name, "none", 0.0f, false});  // u63 heard longest
  }
  const std::string script = listenerPlotScript("u00.svg", data);
  const std::string gains = panelPlot(script, "Gain of each speaker");
  std::vector<std::string> titles, colours;
  // Captures each curve's colour and key title from the gain panel's plot command.
  const std::regex curve("lc rgb '(0x[0-9a-f]{6})' title '([^']*)'");
  for (auto m = std::sregex_iterator(gains.begin(), gains.end(), curve); m != std::sregex_iterator(); ++m) {
    colours.push_back((*m)[1]);
    titles.push_back((*m)[2]);
  }
  // 63 speakers minus the five drawn apart leaves 58 in the shared series.
  EXPECT_EQ(titles, (std::vector<std::string>{"u63", "u62", "u61", "u60", "u59", "58 others"})) << gains;
  EXPECT_EQ(std::set<std::string>(colours.begin(), colours.end()).size(), 6u) << "a colour each: " << gains;
  EXPECT_NE(script.find("set ytics ('u63' 0, 'u62' 1, 'u61' 2, 'u60' 3, 'u59' 4, '58 others' 5)"), std::string::npos);

  test::TempDir dir;
  StandardErrorCapture capture(dir.file("stderr.txt"));
  std::string error;
  // gnuplot itself must draw the crowd's plot without writing anything to standard error.
  EXPECT_TRUE(writeListenerPlot(dir.file("u00.svg"), data, &error)) << error;
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace vesk::audio
