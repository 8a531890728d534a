// The plugin's own voice path with real frames: the radio chain's levels,
// placement on the listener's speakers, the route table between threads and
// the two voice events.

#include "plugin/voice/VoicePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <limits>
#include <thread>
#include <vector>

#include "plugin/voice/DistanceRolloff.h"
#include "plugin/voice/RadioLevels.h"
#include "plugin/voice/VoicePlacement.h"
#include "tests/support/SpeakerRoutesProbe.h"

namespace vesk {
namespace {

constexpr int kFrame = 480;
constexpr std::uint16_t kSpeaker = 7;
const unsigned kStereo[] = {kSpeakerFrontLeft, kSpeakerFrontRight};
// 5.1: front left, front right, centre, low frequency, back left, back right.
const unsigned kSurround[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20};

std::vector<short> tone(int count, double amplitude, double frequency = 300.0) {
  std::vector<short> samples(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    samples[static_cast<std::size_t>(i)] =
        static_cast<short>(std::lrint(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * i / 48000.0)));
  }
  return samples;
}

// Channel c of an interleaved frame, as floats at full scale 1.
std::vector<double> channel(const std::vector<short>& frames, int channels, int c) {
  std::vector<double> out;
  for (std::size_t i = static_cast<std::size_t>(c); i < frames.size(); i += static_cast<std::size_t>(channels)) {
    out.push_back(frames[i] / 32768.0);
  }
  return out;
}

double rms(const std::vector<double>& samples) {
  double sum = 0.0;
  for (double s : samples) sum += s * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

double crestFactor(const std::vector<double>& samples) {
  double peak = 0.0;
  for (double s : samples) peak = std::max(peak, std::fabs(s));
  return peak / rms(samples);
}

SpeakerRoute direct(float gain, RelativePosition at = {}) {
  SpeakerRoute route;
  route.hearing = Hearing::Direct;
  route.gain = gain;
  route.position = at;
  return route;
}

SpeakerRoute radio(float signal, float volume = 1.0f, bool deaf = false) {
  SpeakerRoute route;
  route.hearing = Hearing::Radio;
  route.gain = 1.0f;
  route.signal = signal;
  route.radioVolume = volume;
  route.listenerDeaf = deaf;
  return route;
}

// What one speaker's frame becomes through both events: the playback event
// on the mono voice, then the client places that on every channel (marked
// filled) and the post-process event overwrites it.
struct Heard {
  std::vector<short> playback;
  std::vector<short> placed;
  unsigned mask = 0;
};

Heard hear(VoicePath& path, const std::vector<short>& voice, int channels = 2, const unsigned* speakers = kStereo,
           std::uint16_t client = kSpeaker) {
  Heard heard;
  heard.playback = voice;
  const int count = static_cast<int>(voice.size());
  path.processPlaybackVoice(client, heard.playback.data(), count, 1);
  for (short sample : heard.playback) heard.placed.insert(heard.placed.end(), static_cast<std::size_t>(channels), sample);
  heard.mask = (channels >= 32 ? 0u : 1u << channels) - 1u;
  path.processPostProcessVoice(client, heard.placed.data(), count, channels, speakers, &heard.mask);
  return heard;
}

class VoicePathTest : public ::testing::Test {
 protected:
  void route(const SpeakerRoute& route, std::uint16_t client = kSpeaker) { path_->routes().publish(client, route); }

  std::unique_ptr<VoicePath> path_ = std::make_unique<VoicePath>();
};

TEST(RadioLevelsTest, FollowSignalAndVolumeAndAreSilentWithoutEither) {
  struct Case {
    float signal, volume;
    bool deaf;
    RadioLevels levels;
  };
  const Case cases[] = {
      {1.0f, 1.0f, false, {false, 0.75f, 0.8f, 0.3f}},
      {0.5f, 1.0f, false, {false, 0.84375f, 0.4f, 0.425f}},
      {0.1f, 1.0f, false, {false, 1.0f, 0.08f, 0.525f}},  // 1.05375 capped
      {1.0f, 2.0f, false, {false, 1.0f, 1.6f, 0.6f}},     // the voice is not capped
      {0.0f, 1.0f, false, {}},
      {1.0f, 0.0f, false, {}},
      {1.0f, 1.0f, true, {}},
  };
  for (const Case& c : cases) {
    const RadioLevels levels = radioLevels(c.signal, c.volume, c.deaf);
    EXPECT_EQ(levels.silent, c.levels.silent) << c.signal << "/" << c.volume;
    EXPECT_FLOAT_EQ(levels.distortion, c.levels.distortion) << c.signal << "/" << c.volume;
    EXPECT_FLOAT_EQ(levels.voice, c.levels.voice) << c.signal << "/" << c.volume;
    EXPECT_FLOAT_EQ(levels.noise, c.levels.noise) << c.signal << "/" << c.volume;
  }
}

TEST(VoicePlacementTest, PansByDirectionOnEachLayoutAndLeavesCentreAndSubwooferSilent) {
  const double half = std::sqrt(0.5);
  const unsigned kQuad[] = {0x1, 0x2, 0x200, 0x400};  // side speakers stand in for back ones
  const unsigned kNoFrontPair[] = {0x8, 0x4};
  struct Case {
    const char* name;
    RelativePosition at;
    int channels;
    const unsigned* speakers;
    std::vector<double> gains;
    unsigned mask;
  };
  const Case cases[] = {
      {"stereo ahead", {0, 10, 0}, 2, kStereo, {half, half}, 0x3},
      {"stereo right", {10, 0, 0}, 2, kStereo, {0, 1}, 0x3},
      {"stereo left, unnamed speakers", {-10, 0, 0}, 2, nullptr, {1, 0}, 0x3},
      {"stereo at the listener", {0, 0, 0}, 2, kStereo, {half, half}, 0x3},
      {"stereo half right", {3, 3, 0}, 2, kStereo, {std::cos(std::numbers::pi / 4 * (1 + half)), std::sin(std::numbers::pi / 4 * (1 + half))}, 0x3},
      {"mono", {10, 0, 0}, 1, nullptr, {1}, 0x1},
      {"5.1 ahead", {0, 10, 0}, 6, kSurround, {half, half, 0, 0, 0, 0}, 0x33},
      {"5.1 behind", {0, -10, 0}, 6, kSurround, {0, 0, 0, 0, half, half}, 0x33},
      {"5.1 right", {10, 0, 0}, 6, kSurround, {0, half, 0, 0, 0, half}, 0x33},
      {"5.1 at the listener", {0, 0, 0}, 6, kSurround, {half, half, 0, 0, 0, 0}, 0x33},
      {"sides as the rear", {0, -10, 0}, 4, kQuad, {0, 0, half, half}, 0xF},
      {"no front pair: the centre", {10, 0, 0}, 2, kNoFrontPair, {0, 1}, 0x2},
  };
  for (const Case& c : cases) {
    const ChannelGains gains = placementGains(0.5f, c.at, c.channels, c.speakers);
    EXPECT_EQ(gains.fillMask, c.mask) << c.name;
    for (int i = 0; i < c.channels; ++i) EXPECT_NEAR(gains.gain[i], 0.5 * c.gains[static_cast<std::size_t>(i)], 1e-6) << c.name << " " << i;
  }
  EXPECT_EQ(placementGains(0.0f, {1, 0, 0}, 2, kStereo).fillMask, 0u);  // a gain of 0 sounds nowhere
}

TEST_F(VoicePathTest, ADirectSpeakerGetsItsGainAndIsPannedTowardItsPlace) {
  // 12 m away on the right: the curve's gain there, at half direct volume.
  const float gain = defaultCurve[3].gain * 0.5f;
  route(direct(gain, {12, 0, 0}));
  const std::vector<short> voice = tone(kFrame, 0.5);

  const Heard heard = hear(*path_, voice);

  EXPECT_EQ(heard.playback, voice);  // placed in the post-process event only
  EXPECT_EQ(heard.mask, 0x3u);
  const std::vector<double> left = channel(heard.placed, 2, 0), right = channel(heard.placed, 2, 1);
  for (std::size_t i = 0; i < voice.size(); ++i) {
    EXPECT_NEAR(right[i], voice[i] / 32768.0 * gain, 1.0 / 32768) << i;
    EXPECT_NEAR(left[i], 0.0, 1.0 / 32768) << i;
  }

  // Ahead: both sides alike, at -3 dB, once the frame that moves it there
  // has passed.
  route(direct(gain, {0, 12, 0}));
  hear(*path_, voice);
  const Heard ahead = hear(*path_, voice);
  EXPECT_NEAR(rms(channel(ahead.placed, 2, 0)), rms(channel(ahead.placed, 2, 1)), 1e-4);
  EXPECT_NEAR(rms(channel(ahead.placed, 2, 0)) / rms(right), std::sqrt(0.5), 1e-3);
}

TEST_F(VoicePathTest, ARadioSpeakerIsDistortedAndHissesMoreAtLowSignal) {
  const std::vector<short> voice = tone(kFrame, 0.5);
  const std::vector<short> silence(kFrame, 0);
  const double voiceCrest = crestFactor(channel(voice, 1, 0));

  std::vector<double> hissAt;
  for (float signal : {1.0f, 0.2f}) {
    // Two fresh speakers make the same noise: one says the tone, one says
    // nothing, and the difference is what the chain made of the tone.
    VoicePath speaking, silent;
    speaking.routes().publish(kSpeaker, radio(signal));
    silent.routes().publish(kSpeaker, radio(signal));
    const Heard heard = hear(speaking, voice);
    const Heard hiss = hear(silent, silence);
    std::vector<double> voicePart = channel(heard.playback, 1, 0);
    const std::vector<double> noise = channel(hiss.playback, 1, 0);
    for (std::size_t i = 0; i < voicePart.size(); ++i) voicePart[i] -= noise[i];

    EXPECT_LT(crestFactor(voicePart), voiceCrest * 0.9) << signal;  // peaks flattened
    EXPECT_EQ(heard.mask, 0x3u);
    // The same frame on both sides: the voice and the noise both centred.
    EXPECT_EQ(channel(heard.placed, 2, 0), channel(heard.placed, 2, 1)) << signal;
    hissAt.push_back(rms(channel(hiss.placed, 2, 0)));
    EXPECT_GT(hissAt.back(), 0.001) << signal;
  }
  EXPECT_GT(hissAt[1], hissAt[0] * 1.2);

  // Full signal, no voice: the noise at 0.3, centred (-3 dB a side).
  route(radio(1.0f));
  std::vector<double> noise;
  for (int frame = 0; frame < 100; ++frame) {
    const std::vector<double> side = channel(hear(*path_, silence).placed, 2, 0);
    noise.insert(noise.end(), side.begin(), side.end());
  }
  const double mono = rms(noise) / std::sqrt(0.5) / 0.3;  // the chain's noise at volume 1
  EXPECT_GT(mono, 0.1);
  EXPECT_LT(mono, 0.5);  // a band-limited hiss, well below the full-scale noise it is made of
}

TEST_F(VoicePathTest, ASpeakerNotHeardIsSilencedAndItsMaskClearedAndAnUndecidedOneIsLeftAlone) {
  const std::vector<short> voice = tone(kFrame, 0.5);
  SpeakerRoute none;
  none.hearing = Hearing::None;
  for (const SpeakerRoute& silent : {none, radio(0.0f), radio(1.0f, 0.0f)}) {
    route(silent);
    const Heard heard = hear(*path_, voice, 6, kSurround);
    EXPECT_EQ(heard.mask, 0u);
    EXPECT_TRUE(std::all_of(heard.playback.begin(), heard.playback.end(), [](short s) { return s == 0; }));
    EXPECT_TRUE(std::all_of(heard.placed.begin(), heard.placed.end(), [](short s) { return s == 0; }));
  }

  // A client the decisions never named, and one given back to the client.
  for (std::uint16_t client : {std::uint16_t{9}, kSpeaker}) {
    route(SpeakerRoute{}, kSpeaker);
    std::vector<short> placed(static_cast<std::size_t>(kFrame) * 2, 1234);
    std::vector<short> playback = voice;
    unsigned mask = 0x1;
    path_->processPlaybackVoice(client, playback.data(), kFrame, 1);
    path_->processPostProcessVoice(client, placed.data(), kFrame, 2, kStereo, &mask);
    EXPECT_EQ(playback, voice) << client;
    EXPECT_EQ(mask, 0x1u) << client;
    EXPECT_TRUE(std::all_of(placed.begin(), placed.end(), [](short s) { return s == 1234; })) << client;
  }
}

TEST_F(VoicePathTest, ADeafListenerHearsARadioSpeakerDirectly) {
  const std::vector<short> voice = tone(kFrame, 0.5);
  SpeakerRoute deaf = radio(0.3f, 1.0f, true);
  deaf.gain = 0.6f;
  deaf.position = {-5, 0, 0};
  route(deaf);
  const Heard heard = hear(*path_, voice);

  VoicePath reference;
  reference.routes().publish(kSpeaker, direct(0.6f, {-5, 0, 0}));
  const Heard directly = hear(reference, voice);

  EXPECT_EQ(heard.playback, voice);  // no chain
  EXPECT_EQ(heard.placed, directly.placed);
  EXPECT_EQ(heard.mask, directly.mask);
  EXPECT_EQ(hear(*path_, std::vector<short>(kFrame, 0)).placed, std::vector<short>(kFrame * 2, 0));  // no hiss
}

TEST_F(VoicePathTest, LoudFramesSaturateInsteadOfWrapping) {
  std::vector<short> voice = tone(kFrame, 0.9);
  route(direct(4.0f, {10, 0, 0}));
  const Heard heard = hear(*path_, voice);
  const std::vector<double> right = channel(heard.placed, 2, 1);
  for (std::size_t i = 0; i < voice.size(); ++i) {
    if (voice[i] > 16384) {
      EXPECT_EQ(heard.placed[2 * i + 1], 32767) << i;
    } else if (voice[i] < -16384) {
      EXPECT_EQ(heard.placed[2 * i + 1], -32768) << i;
    }
    EXPECT_GE(right[i] * voice[i], 0.0) << i;  // never the other sign
  }

  // The radio chain at a volume above 1: saturated too.
  route(radio(1.0f, 2.0f));
  const Heard loud = hear(*path_, tone(kFrame, 1.0));
  const std::vector<double> played = channel(loud.playback, 1, 0);
  EXPECT_NEAR(*std::max_element(played.begin(), played.end()), 32767 / 32768.0, 1e-9);
  EXPECT_NEAR(*std::min_element(played.begin(), played.end()), -1.0, 1e-9);
}

TEST_F(VoicePathTest, FramesOfAnySizeAndChannelCountArePlaced) {
  const float gain = 0.5f;
  route(direct(gain, {10, 0, 0}));
  struct Case {
    int count, channels;
    const unsigned* speakers;
    int heardOn;  // the channel the voice sounds on at full pan right
    unsigned mask;
  };
  const Case cases[] = {
      {480, 1, nullptr, 0, 0x1}, {480, 2, kStereo, 1, 0x3},    {480, 6, kSurround, 1, 0x33},
      {1, 2, kStereo, 1, 0x3},   {1000, 6, kSurround, 1, 0x33}, {VoicePath::kFrameCapacity + 500, 2, kStereo, 1, 0x3},
  };
  for (const Case& c : cases) {
    const std::vector<short> voice = tone(c.count, 0.5, 1000.0);
    const Heard heard = hear(*path_, voice, c.channels, c.speakers);
    EXPECT_EQ(heard.mask, c.mask) << c.count << "x" << c.channels;
    // Half right at full pan: on a 5.1 output the front right and back right.
    const double share = c.channels == 6 ? std::sqrt(0.5) : 1.0;
    for (int ch = 0; ch < c.channels; ++ch) {
      const std::vector<double> got = channel(heard.placed, c.channels, ch);
      const bool sounds = ch == c.heardOn || (c.channels == 6 && ch == 5);
      for (std::size_t i = 0; i < got.size(); ++i) {
        const double expected = sounds ? voice[i] / 32768.0 * gain * share : 0.0;
        ASSERT_NEAR(got[i], expected, 1.5 / 32768) << c.count << "x" << c.channels << " channel " << ch << " at " << i;
      }
    }
  }
}

TEST_F(VoicePathTest, APlacedFrameWithoutItsPlaybackFrameIsPlacedFromTheChannelsTheClientFilled) {
  route(direct(1.0f, {10, 0, 0}));
  // The client filled the left channel only (its right one holds garbage).
  std::vector<short> placed;
  for (short sample : tone(kFrame, 0.5)) {
    placed.push_back(sample);
    placed.push_back(-30000);
  }
  const std::vector<double> voice = channel(placed, 2, 0);
  unsigned mask = 0x1;
  path_->processPostProcessVoice(kSpeaker, placed.data(), kFrame, 2, kStereo, &mask);

  EXPECT_EQ(mask, 0x3u);
  const std::vector<double> right = channel(placed, 2, 1);
  for (std::size_t i = 0; i < voice.size(); ++i) ASSERT_NEAR(right[i], voice[i], 1.0 / 32768) << i;
  EXPECT_NEAR(rms(channel(placed, 2, 0)), 0.0, 1e-4);

  // A playback frame of another length is not the one the client placed.
  std::vector<short> other = tone(kFrame / 2, 0.9);
  path_->processPlaybackVoice(kSpeaker, other.data(), kFrame / 2, 1);
  std::vector<short> again = placed;
  mask = 0x2;
  path_->processPostProcessVoice(kSpeaker, again.data(), kFrame, 2, kStereo, &mask);
  EXPECT_EQ(channel(again, 2, 1), right);
}

TEST_F(VoicePathTest, MoreSpeakersThanSlotsTakeOverTheOldestAndEachKeepsItsOwnFrame) {
  for (int client = 1; client <= VoicePath::kSpeakerSlots + 8; ++client) {
    route(direct(1.0f, {10, 0, 0}), static_cast<std::uint16_t>(client));
  }
  // Every speaker's playback frame first, then every placed frame: each is
  // placed from its own kept frame, even after its slot was taken over
  // (then from what the client placed).
  const int speakers = VoicePath::kSpeakerSlots + 8;
  std::vector<std::vector<short>> placed;
  for (int client = 1; client <= speakers; ++client) {
    std::vector<short> voice = tone(kFrame, 0.01 * client, 200.0);
    path_->processPlaybackVoice(static_cast<std::uint16_t>(client), voice.data(), kFrame, 1);
    std::vector<short> frame;
    for (short sample : voice) frame.insert(frame.end(), 2, sample);
    placed.push_back(frame);
  }
  for (int client = 1; client <= speakers; ++client) {
    std::vector<short>& frame = placed[static_cast<std::size_t>(client - 1)];
    unsigned mask = 0x3;
    path_->processPostProcessVoice(static_cast<std::uint16_t>(client), frame.data(), kFrame, 2, kStereo, &mask);
    EXPECT_NEAR(rms(channel(frame, 2, 1)), 0.01 * client * std::sqrt(0.5), 2e-4) << client;
  }
}

// The largest sample-to-sample step of any channel of a run of frames: from
// the last sample of a frame to the first of the next, and within frames.
struct Steps {
  double atFrameStarts = 0.0;
  double withinFrames = 0.0;
};

Steps stepsOf(const std::vector<short>& frames, int channels) {
  Steps steps;
  const std::size_t count = frames.size() / static_cast<std::size_t>(channels);
  for (int c = 0; c < channels; ++c) {
    for (std::size_t i = 1; i < count; ++i) {
      const double step = std::fabs(frames[i * channels + c] - frames[(i - 1) * channels + c]) / 32768.0;
      double& largest = i % kFrame == 0 ? steps.atFrameStarts : steps.withinFrames;
      largest = std::max(largest, step);
    }
  }
  return steps;
}

// Frame n of a voice that goes on across frames: a tone whose frame
// boundaries fall at other phases (1.25 cycles a frame).
std::vector<short> voiceFrame(int n, double amplitude = 0.5) {
  std::vector<short> frame(kFrame);
  for (int i = 0; i < kFrame; ++i) {
    const double t = (static_cast<double>(n) * kFrame + i) / 48000.0;
    frame[static_cast<std::size_t>(i)] = static_cast<short>(std::lrint(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * 125.0 * t)));
  }
  return frame;
}

TEST_F(VoicePathTest, ASpeakerRunningPastTheListenerStepsNoFurtherAtFrameStartsThanHisVoiceDoes) {
  // 5 m/s along y = 3, one position a frame, from out of range (not heard)
  // through the distance curve's steps and past the listener's side.
  std::vector<short> heard, spoken;
  for (int n = 0; n < 1200; ++n) {
    const float x = -30.0f + 0.05f * static_cast<float>(n);
    const float distance = std::sqrt(x * x + 9.0f);
    SpeakerRoute walking = direct(distanceGain(distance), {x, 3, 0});
    if (distance > 28.0f) walking.hearing = Hearing::None;
    route(walking);
    const std::vector<short> voice = voiceFrame(n);
    const Heard frame = hear(*path_, voice);
    heard.insert(heard.end(), frame.placed.begin(), frame.placed.end());
    spoken.insert(spoken.end(), voice.begin(), voice.end());
  }
  const Steps voice = stepsOf(spoken, 1);
  const Steps placed = stepsOf(heard, 2);
  // Gains of at most 1: the voice's own steps, and the little a gain moves
  // within one sample.
  EXPECT_LE(placed.atFrameStarts, std::max(voice.atFrameStarts, voice.withinFrames) * 1.02 + 2.0 / 32768);
  EXPECT_GT(placed.withinFrames, 0.5 * voice.withinFrames);  // the speaker was heard
}

TEST_F(VoicePathTest, AChangeOfRouteFadesWithinAFrameInsteadOfJumping) {
  SpeakerRoute none;
  none.hearing = Hearing::None;
  struct Case {
    const char* name;
    std::vector<SpeakerRoute> routes;  // each for three frames
  };
  const Case cases[] = {
      {"direct, from ahead to the right", {direct(1.0f, {0, 5, 0}), direct(1.0f, {5, 0, 0})}},
      {"direct, a step of the curve", {direct(0.7f, {0, 15, 0}), direct(0.1f, {0, 15.1f, 0})}},
      {"direct, then not heard, then again", {direct(1.0f, {0, 5, 0}), none, direct(1.0f, {0, 5, 0})}},
      {"not heard, then direct", {none, direct(1.0f, {-3, 1, 0})}},
      {"direct to radio and back", {direct(1.0f, {0, 5, 0}), radio(1.0f), direct(1.0f, {0, 5, 0})}},
      {"radio, the signal weakens", {radio(1.0f), radio(0.3f)}},
      {"radio, then not heard", {radio(0.8f), none}},
      {"radio, then the listener goes deaf", {radio(0.8f), radio(0.8f, 1.0f, true)}},
  };
  for (const Case& c : cases) {
    VoicePath path;
    std::vector<short> heard;
    int n = 0;
    for (const SpeakerRoute& next : c.routes) {
      path.routes().publish(kSpeaker, next);
      for (int i = 0; i < 3; ++i, ++n) {
        const Heard frame = hear(path, voiceFrame(n));
        heard.insert(heard.end(), frame.placed.begin(), frame.placed.end());
      }
    }
    const Steps steps = stepsOf(heard, 2);
    EXPECT_LE(steps.atFrameStarts, steps.withinFrames + 2.0 / 32768) << c.name;
  }
}

TEST_F(VoicePathTest, AfterHisSpurtEndsASpeakerIsHeardAsBeforeFor200MsOfFramesThenFadesOut) {
  SpeakerRoute ended;
  ended.hearing = Hearing::None;
  ended.spurtEnded = true;
  const std::vector<short> voice = tone(kFrame, 0.5);
  const double full = rms(channel(voice, 1, 0)) * 0.8;

  route(direct(0.8f, {5, 0, 0}));
  hear(*path_, voice);
  route(ended);
  for (int n = 0; n < kSpurtEndHold / kFrame; ++n) {
    const Heard held = hear(*path_, voice);
    ASSERT_EQ(held.mask, 0x3u) << n;
    ASSERT_NEAR(rms(channel(held.placed, 2, 1)), full, 1e-3) << n;
  }
  const Heard fading = hear(*path_, voice);
  EXPECT_EQ(fading.placed.back(), 0);
  EXPECT_GT(rms(channel(fading.placed, 2, 1)), 0.2 * full);
  const Heard after = hear(*path_, voice);
  EXPECT_EQ(after.mask, 0u);
  EXPECT_TRUE(std::all_of(after.placed.begin(), after.placed.end(), [](short s) { return s == 0; }));
  EXPECT_TRUE(std::all_of(after.playback.begin(), after.playback.end(), [](short s) { return s == 0; }));

  // A new spurt within the hold goes on as decided, past the hold's end.
  route(direct(0.8f, {5, 0, 0}));
  hear(*path_, voice);
  route(ended);
  for (int n = 0; n < 5; ++n) hear(*path_, voice);
  route(direct(0.8f, {5, 0, 0}));
  for (int n = 0; n < kSpurtEndHold / kFrame; ++n) hear(*path_, voice);
  EXPECT_NEAR(rms(channel(hear(*path_, voice).placed, 2, 1)), full, 1e-3);

  // A speaker not heard when his spurt ended stays silent.
  route(SpeakerRoute{}, 9);
  hear(*path_, voice, 2, kStereo, 9);
  route(ended, 9);
  EXPECT_EQ(hear(*path_, voice, 2, kStereo, 9).mask, 0u);
}

TEST_F(VoicePathTest, AMutedClientIsSilentWhateverHisRouteUntilUnmuted) {
  const std::vector<short> voice = tone(kFrame, 0.5);
  for (const SpeakerRoute& before : {direct(1.0f, {0, 5, 0}), radio(1.0f), SpeakerRoute{}}) {
    VoicePath path;
    path.routes().publish(kSpeaker, before);
    hear(path, voice);
    path.routes().setMuted(kSpeaker, true);
    hear(path, voice);  // fading out
    for (int n = 0; n < 3; ++n) {
      const Heard muted = hear(path, voice);
      EXPECT_EQ(muted.mask, 0u) << static_cast<int>(before.hearing);
      EXPECT_TRUE(std::all_of(muted.placed.begin(), muted.placed.end(), [](short s) { return s == 0; }));
      EXPECT_TRUE(std::all_of(muted.playback.begin(), muted.playback.end(), [](short s) { return s == 0; }));
    }
    path.routes().setMuted(kSpeaker, false);
    hear(path, voice);
    EXPECT_GT(rms(channel(hear(path, voice).placed, 2, 0)), 0.1) << static_cast<int>(before.hearing);
  }
}

TEST_F(VoicePathTest, ReadsSeeEachPublishedRouteWholeWhilePublishersRace) {
  // Every field of a publication carries its number: a read that mixed two
  // publications would show two numbers.
  std::atomic<bool> stop{false};
  std::atomic<int> published{0};
  auto publisher = [this, &stop, &published](int first) {
    for (int n = first; !stop.load(std::memory_order_relaxed); n += 2) {
      const float value = static_cast<float>(n % 100000);
      SpeakerRoute route;
      route.hearing = static_cast<Hearing>(n % 4);
      route.listenerDeaf = (n % 4) == 3;
      route.gain = route.signal = route.radioVolume = value;
      route.position = {value, value, value};
      path_->routes().publish(kSpeaker, route);
      published.fetch_add(1, std::memory_order_relaxed);
      // A moment at rest between publications, as real publishers have: two
      // that publish back to back on cores of their own keep the entry
      // marked busy nearly all the time, and no read would be whole. A spin,
      // not a yield, which would hand the core to whatever else runs.
      for (int spin = 0; spin < 256 && !stop.load(std::memory_order_relaxed); ++spin) {
      }
    }
  };
  std::thread odd(publisher, 1), even(publisher, 2);
  // Until enough whole reads overlapped enough publications; the last bound
  // ends a run whose reads are never whole, which the check below reports.
  constexpr int kEnough = 20000;
  int whole = 0;
  while ((whole < kEnough || published.load(std::memory_order_relaxed) < kEnough) &&
         published.load(std::memory_order_relaxed) < 1000 * kEnough) {
    SpeakerRoute route;
    if (!path_->routes().read(kSpeaker, route)) continue;
    ++whole;
    const float v = route.gain;
    const bool same = route.signal == v && route.radioVolume == v && route.position.x == v && route.position.y == v &&
                      route.position.z == v && static_cast<int>(route.hearing) == static_cast<int>(v) % 4 &&
                      route.listenerDeaf == (static_cast<int>(v) % 4 == 3);
    if (!same) {
      ADD_FAILURE() << "a torn read: gain " << v << ", x " << route.position.x << ", signal " << route.signal;
      break;
    }
  }
  stop = true;
  odd.join();
  even.join();
  EXPECT_GE(whole, kEnough);
}

TEST_F(VoicePathTest, UnplayableValuesArePublishedAsSilenceAtTheListenersPlace) {
  SpeakerRoute bad = direct(std::nanf(""), {std::numeric_limits<float>::infinity(), 1, 1});
  bad.signal = -std::numeric_limits<float>::infinity();
  route(bad);
  SpeakerRoute read;
  ASSERT_TRUE(path_->routes().read(kSpeaker, read));
  EXPECT_EQ(read.gain, 0.0f);
  EXPECT_EQ(read.signal, 0.0f);
  EXPECT_EQ(read.position.x, 0.0f);
  EXPECT_EQ(read.position.y, 0.0f);
  route(direct(-2.0f));
  ASSERT_TRUE(path_->routes().read(kSpeaker, read));
  EXPECT_EQ(read.gain, 0.0f);
  EXPECT_EQ(hear(*path_, tone(kFrame, 0.5)).mask, 0u);
}

TEST_F(VoicePathTest, TheAudioPathGoesOnWhileAPublisherHoldsTheSpeakersEntry) {
  route(direct(1.0f, {10, 0, 0}));
  const std::vector<short> voice = tone(kFrame, 0.5);
  hear(*path_, voice);

  // Another thread holds the entry as a publisher in the middle of a
  // change, and a second publisher waits for it.
  std::atomic<int> stage{0};
  std::atomic<bool> published{false};
  std::thread holder([this, &stage] {
    SpeakerRoutesProbe holding(path_->routes(), kSpeaker);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
  });
  while (stage.load() != 1) std::this_thread::yield();
  std::thread waiting([this, &published] {
    path_->routes().publish(kSpeaker, direct(1.0f, {-10, 0, 0}));
    published = true;
  });

  SpeakerRoute unreadable;
  EXPECT_FALSE(path_->routes().read(kSpeaker, unreadable));
  const Heard meanwhile = hear(*path_, voice);  // completes, with the route it had
  EXPECT_NEAR(rms(channel(meanwhile.placed, 2, 0)), 0.0, 1e-4);
  EXPECT_GT(rms(channel(meanwhile.placed, 2, 1)), 0.3);
  EXPECT_FALSE(published.load());

  stage = 2;
  holder.join();
  waiting.join();
  hear(*path_, voice);  // moving there
  const Heard after = hear(*path_, voice);
  EXPECT_GT(rms(channel(after.placed, 2, 0)), 0.3);  // the waiting publication is heard
}

}  // namespace
}  // namespace vesk
