// The simulated engine's effect units and wave reading, on their own.

#include "standins/audioengine/EffectUnits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "standins/audioengine/Mixer.h"
#include "tools/squawkgen/SquawkGenerator.h"

namespace vesk::sim {
namespace {


// A sine at the given frequency, sampled at kMixRate from zero phase and scaled by amplitude.
std::vector<float> tone(double frequency, int count, float amplitude = 1.0f) {
  std::vector<float> samples(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    samples[static_cast<std::size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / kMixRate));
  }
  return samples;
}

double rms(const float* samples, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(count));
}

// Peak over RMS is about 1.414 for a pure sine and 1 for a square wave, so flattening a wave
// lowers it.
double crestFactor(const std::vector<float>& samples) {
  double peak = 0.0;
  for (float sample : samples) peak = std::max(peak, static_cast<double>(std::fabs(sample)));
  return peak / rms(samples.data(), samples.size());
}

// At 220.5 Hz a 200-sample period means kMixRate is 44100. The waveform number picks the shape
// after its fraction is dropped. The expected values start saw up and the triangle at -1 at phase
// zero and saw down at +1: saw up is -0.75 at an eighth, and the triangle peaks at half the
// period.
TEST(OscillatorTest, EachWaveformHasItsShapeOverOnePeriod) {
  // 220.5 Hz: a period is 200 samples; values at 1/8, 3/8, 5/8 and 7/8 of it.
  const float h = static_cast<float>(std::sqrt(0.5));
  struct Case {
    float waveform;
    float at[4];
  };
  const Case cases[] = {
      {0.0f, {h, h, -h, -h}},                   // sine
      {1.0f, {1.0f, 1.0f, -1.0f, -1.0f}},       // square
      {2.0f, {-0.75f, -0.25f, 0.25f, 0.75f}},   // saw up
      {3.0f, {0.75f, 0.25f, -0.25f, -0.75f}},   // saw down
      {4.0f, {-0.5f, 0.5f, 0.5f, -0.5f}},       // triangle
      {4.7f, {-0.5f, 0.5f, 0.5f, -0.5f}},       // fractions are cut
  };
  for (const Case& c : cases) {
    Oscillator oscillator;
    std::vector<float> out(200);
    oscillator.generate(c.waveform, 220.5f, out.data(), 200);
    for (int eighth = 0; eighth < 4; ++eighth) {
      // Indexes 25, 75, 125 and 175 are one, three, five and seven eighths of the 200-sample
      // period.
      EXPECT_NEAR(out[static_cast<std::size_t>(25 + eighth * 50)], c.at[eighth], 1e-3) << c.waveform << " at " << eighth;
    }
  }
}

// Waveform 5 is noise, and its frequency sets how often it draws a new value: 9000 a second gives
// about 9000 changes over one second of samples. Two fresh oscillators produce identical samples,
// so each starts the same sequence.
TEST(OscillatorTest, NoiseTakesANewValueRateTimesASecondAndRepeatsFromRun) {
  Oscillator first, second;
  std::vector<float> a(kMixRate), b(kMixRate);
  first.generate(5.0f, 9000.0f, a.data(), kMixRate);
  second.generate(5.0f, 9000.0f, b.data(), kMixRate);

  int changes = 0;
  double sum = 0.0;
  for (std::size_t i = 1; i < a.size(); ++i) changes += a[i] != a[i - 1] ? 1 : 0;
  for (float sample : a) {
    sum += sample;
    ASSERT_LE(std::fabs(sample), 1.0f);
  }
  EXPECT_NEAR(changes, 9000, 10);
  EXPECT_NEAR(sum / kMixRate, 0.0, 0.03);
  EXPECT_NEAR(rms(a.data(), a.size()), 1.0 / std::sqrt(3.0), 0.02);  // uniform over -1 to 1
  EXPECT_EQ(a, b);
}

// Gain is the RMS over the second half second, after the filter has settled, divided by the input
// sine's RMS of 1/sqrt(2). At the cut-off itself the bounds bracket 1/sqrt(2).
TEST(LowPassTest, PassesLowTonesAndDampsHighOnesBeyondTheCutOff) {
  struct Case {
    double frequency;
    double low, high;  // the gain's bounds at a 600 Hz cut-off
  };
  const Case cases[] = {{50.0, 0.98, 1.0}, {600.0, 0.65, 0.76}, {5000.0, 0.08, 0.16}};
  for (const Case& c : cases) {
    LowPass filter;
    std::vector<float> samples = tone(c.frequency, kMixRate);
    filter.process(600.0f, samples.data(), kMixRate);
    double gain = rms(samples.data() + kMixRate / 2, kMixRate / 2) / (1.0 / std::sqrt(2.0));
    EXPECT_GT(gain, c.low) << c.frequency;
    EXPECT_LT(gain, c.high) << c.frequency;
  }
}

// Level 0 leaves the samples exactly as they were. Each higher level must lower the crest factor
// further and keep every sample within -1 to 1.
TEST(DistortionTest, MoreLevelFlattensTheWaveMoreWithinFullScale) {
  std::vector<float> untouched = tone(300.0, 4410, 0.5f);
  std::vector<float> kept = untouched;
  distort(0.0f, kept.data(), 4410);
  EXPECT_EQ(kept, untouched);

  double previous = crestFactor(untouched);
  for (float level : {0.25f, 0.5f, 0.75f, 1.0f}) {
    std::vector<float> samples = untouched;
    distort(level, samples.data(), 4410);
    double crest = crestFactor(samples);
    EXPECT_LT(crest, previous) << level;
    previous = crest;
    for (float sample : samples) ASSERT_LE(std::fabs(sample), 1.0f) << level;
  }
  EXPECT_LT(previous, 1.05);  // full level: nearly a square wave
}

TEST(ParseWaveTest, ReadsPcm16AtAnyRateAndRefusesOtherData) {
  const std::string squawk = tools::makeSquawk(tools::kSquawkOnBytes, true);
  // The generated squawk parses to one sample per two bytes after a 44-byte header, so it is taken
  // as is, with no resampling.
  EXPECT_EQ(parseWave(squawk.data(), squawk.size()).size(), (tools::kSquawkOnBytes - 44) / 2);

  // Stereo at 22050 Hz: two frames, each the mean of its sides, doubled in rate.
  std::string stereo = squawk.substr(0, 44);
  auto put = [&stereo](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) stereo[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  // Rewrites standard header fields: two channels at offset 22, the sample rate at 24, and the
  // data size at 40, which is eight bytes for the four samples appended below.
  put(22, 2, 2);
  put(24, 22050, 4);
  put(40, 8, 4);
  for (std::int16_t sample : {16384, 0, -16384, -16384}) stereo.append(reinterpret_cast<const char*>(&sample), 2);
  std::vector<float> mono = parseWave(stereo.data(), stereo.size());
  ASSERT_EQ(mono.size(), 4u);
  // Frame one is (16384 + 0) / 2 over 32768, giving 0.25; frame two is -16384 over 32768, giving
  // -0.5. Doubling the rate puts an interpolated sample between them.
  EXPECT_FLOAT_EQ(mono[0], 0.25f);
  EXPECT_FLOAT_EQ(mono[1], -0.125f);  // halfway to the next frame
  EXPECT_FLOAT_EQ(mono[2], -0.5f);

  std::string eightBit = squawk;
  // Offset 34 holds the bits per sample. Setting it to 8 is refused, like a four-byte file and
  // text that is not RIFF, and each gives an empty result.
  eightBit[34] = 8;
  for (const std::string& bad : {std::string("RIFF"), std::string("not a wave file at all, not at all"), eightBit}) {
    EXPECT_TRUE(parseWave(bad.data(), bad.size()).empty()) << bad.substr(0, 8);
  }
}

// feed places samples at absolute frames, and a later feed overwrites what it covers, so frame 12
// becomes 9. take(9, out, 8) reads frames 9 to 16, and frames 9, 13 and 14 hold nothing and read
// as 0.
TEST(VoiceFeedTest, SamplesPlayAtTheirFramesWithSilenceInGaps) {
  VoiceFeed feed;
  const float first[] = {1, 2, 3};
  const float later[] = {7, 8};
  const float replacing[] = {9};
  feed.feed(10, first, 3);
  feed.feed(15, later, 2);
  feed.feed(12, replacing, 1);
  float out[8];
  feed.take(9, out, 8);
  EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{0, 1, 2, 9, 0, 0, 7, 8}));

  const float late[] = {4, 5, 6};
  feed.feed(16, late, 3);  // frame 16 has been taken: its sample is lost
  feed.take(17, out, 3);
  // Frames 17 and 18 get the late samples 5 and 6, and frame 19 holds nothing.
  EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{5, 6, 0}));
}

}  // namespace
}  // namespace vesk::sim
