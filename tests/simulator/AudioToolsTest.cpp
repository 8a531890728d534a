// Speakers' voices, the WAV writer and the listener plot: real programs
// (espeak-ng, gnuplot) and real files.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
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
  constexpr std::size_t kWindow = sim::kMixRate / 20;
  std::vector<double> levels;
  for (std::size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
    double sum = 0.0;
    for (std::size_t i = start; i < start + kWindow; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    levels.push_back(std::sqrt(sum / kWindow));
  }
  return levels;
}

// Speech comes in syllables: loud windows and nearly silent ones.
void expectSpeechLike(const std::vector<float>& samples, const std::string& what) {
  std::vector<double> levels = windowLevels(samples);
  ASSERT_GE(levels.size(), 10u) << what;
  double loudest = *std::max_element(levels.begin(), levels.end());
  auto quiet = std::count_if(levels.begin(), levels.end(), [loudest](double l) { return l < loudest / 10; });
  auto loud = std::count_if(levels.begin(), levels.end(), [loudest](double l) { return l > loudest / 3; });
  EXPECT_GT(loudest, 0.02) << what;
  EXPECT_GE(quiet, 1) << what;
  EXPECT_GE(loud, static_cast<long>(levels.size() / 4)) << what;
}

// The frequency with the most energy between 60 and 400 Hz, by
// autocorrelation of the loudest half second.
double pitchOf(const std::vector<float>& samples) {
  std::size_t best = 0;
  double bestScore = -1.0;
  const std::size_t span = sim::kMixRate / 2;
  const std::size_t start = samples.size() > span * 2 ? samples.size() / 4 : 0;
  for (std::size_t lag = sim::kMixRate / 400; lag <= sim::kMixRate / 60; ++lag) {
    double score = 0.0;
    for (std::size_t i = start; i + lag < std::min(samples.size(), start + span); ++i) score += samples[i] * samples[i + lag];
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return static_cast<double>(sim::kMixRate) / static_cast<double>(best);
}

TEST(SpeechTest, EspeakSpeaksTheLineInADifferentVoicePerSpeaker) {
  Speech first, second;
  std::string error;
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
  VoiceRequest request{"Contact, north east, two hundred metres", "", 2, "vesk-no-such-espeak"};
  Speech speech;
  std::string error;
  ASSERT_TRUE(speakerVoice(request, &speech, &error));

  EXPECT_NE(speech.source.find("generated"), std::string::npos);
  EXPECT_NE(speech.source.find("vesk-no-such-espeak"), std::string::npos);
  EXPECT_NEAR(static_cast<double>(speech.samples.size()) / sim::kMixRate, 0.075 * request.line.size(), 0.01);
  expectSpeechLike(speech.samples, "generated");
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
  ASSERT_TRUE(writer.write({2.0f, 2.0f}));
  writer.close();

  Speech speech;
  ASSERT_TRUE(speakerVoice({"unused", path, 0}, &speech, &error)) << error;
  EXPECT_EQ(speech.source, path);
  ASSERT_EQ(speech.samples.size(), 3u);
  EXPECT_NEAR(speech.samples[0], 0.375f, 1e-4);
  EXPECT_NEAR(speech.samples[1], -0.5f, 1e-4);
  EXPECT_NEAR(speech.samples[2], 1.0f, 1e-4);

  EXPECT_FALSE(speakerVoice({"unused", dir.file("missing.wav"), 0}, &speech, &error));
  EXPECT_FALSE(error.empty());
}

TEST(ListenerPlotTest, DrawsEverySeriesAsSvgAndPng) {
  ListenerPlotData data;
  data.listener = "bob";
  data.seconds = 4.0;
  data.heard = {{0.0, "alice", "none", 0.0f}, {1.0, "alice", "radio", 0.8f}, {3.0, "alice", "none", 0.0f},
                {0.5, "carol", "direct", 0.7f}};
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
  for (const char* part : {"<svg", "What bob heard", "alice", "carol", "alice distortion", "output"}) {
    EXPECT_NE(text.str().find(part), std::string::npos) << part;
  }
  std::ifstream png(dir.file("bob.png"), std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

// What the process writes on its standard error (gnuplot's complaints go
// there) while the object lives.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(const std::string& path) : path_(path), saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDERR_FILENO);
    close(file);
  }
  ~StandardErrorCapture() { restore(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  std::string text() {
    restore();
    std::ifstream file(path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  void restore() {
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
  silent.heard = {{0.0, "alice", "none", 0.0f}, {2.0, "dave", "none", 0.0f}};
  silent.output = {{0.0, -120.0f}, {4.0, -120.0f}};
  ListenerPlotData empty;  // no speaker at all
  empty.listener = "erin";
  test::TempDir dir;
  for (const ListenerPlotData* data : {&silent, &empty}) {
    SCOPED_TRACE(data->listener);
    StandardErrorCapture capture(dir.file(data->listener + "-stderr.txt"));
    std::string error;
    EXPECT_TRUE(writeListenerPlot(dir.file(data->listener + ".svg"), *data, &error)) << error;
    EXPECT_EQ(capture.text(), "");
  }
}

}  // namespace
}  // namespace vesk::audio
