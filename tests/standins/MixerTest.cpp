// The simulated engine mixing what the plugin's own voice units set up:
// the distance curve, the radio chain and the squawks, as a listener
// would hear them.

#include "standins/audioengine/Mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "plugin/voice/ChannelClientMap.h"
#include "plugin/voice/DistanceRolloff.h"
#include "plugin/voice/RadioDistortion.h"
#include "plugin/voice/SoundLibrary.h"
#include "tests/support/BoundEngine.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LogCapture.h"

namespace vesk {
namespace {

constexpr int kRate = sim::kMixRate;

// Interleaved stereo: one side, or the mean of both.
std::vector<float> side(const std::vector<float>& mix, int which) {
  std::vector<float> out(mix.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = mix[2 * i + static_cast<std::size_t>(which)];
  return out;
}

double rms(const std::vector<float>& samples) {
  double sum = 0.0;
  for (float sample : samples) sum += static_cast<double>(sample) * sample;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

double crestFactor(const std::vector<float>& samples) {
  double peak = 0.0;
  for (float sample : samples) peak = std::max(peak, static_cast<double>(std::fabs(sample)));
  return peak / rms(samples);
}

std::vector<float> sine(double frequency, double seconds, float amplitude) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / kRate));
  }
  return samples;
}

// Voiced speech in miniature: glottal pulses ringing a 700 Hz formant, in
// 200 ms syllables. Its peaks stand high above its mean power, as speech's do.
std::vector<float> pulsedVoice(double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double t = static_cast<double>(i) / kRate;
    double sincePulse = std::fmod(t, 1.0 / 120.0);
    double envelope = std::sin(std::numbers::pi * std::fmod(t, 0.25) / 0.2);
    samples[i] = std::fmod(t, 0.25) < 0.2
                     ? static_cast<float>(0.6 * envelope * std::exp(-sincePulse * 900.0) * std::sin(2.0 * std::numbers::pi * 700.0 * sincePulse))
                     : 0.0f;
  }
  return samples;
}

class MixerTest : public ::testing::Test {
 protected:
  ~MixerTest() override {
    std::lock_guard<std::mutex> guard(channelClientLock());
    channelClientMap().clear();
  }

  // A known speaker's channel, with the plugin's distance curve installed.
  FMOD::Channel* speaker(int index) {
    FMOD::Channel* channel = sim::startChannel(engine_.system(), index);
    {
      std::lock_guard<std::mutex> guard(channelClientLock());
      channelClientMap().set(channel, static_cast<ClientId>(index));
    }
    engine_.system()->set3DRolloffCallback(&distanceRolloff);
    return channel;
  }

  std::vector<float> render(double seconds) {
    return sim::render(engine_.system(), static_cast<int>(seconds * kRate) / sim::kBlockFrames);
  }

  // The channel's own output, block by block, as getWaveData gives it.
  std::vector<float> ownOutput(FMOD::Channel* channel, int blocks) {
    std::vector<float> collected, latest(sim::kBlockFrames);
    for (int block = 0; block < blocks; ++block) {
      sim::render(engine_.system(), 1);
      EXPECT_EQ(channel->getWaveData(latest.data(), sim::kBlockFrames, 0), FMOD_OK);
      collected.insert(collected.end(), latest.begin(), latest.end());
    }
    return collected;
  }

  test::LogCapture log_;
  test::InstalledHost host_;
  test::BoundEngine engine_;
};

TEST_F(MixerTest, DirectSpeechAtTwelveMetresIsSevenTenthsOfItsLevelAtThree) {
  FMOD::Channel* voice = speaker(1);
  sim::feedChannel(voice, 0, sine(440.0, 2.0, 0.5f));
  FMOD_VECTOR near{0, 0, 3}, far{0, 0, 12};

  voice->set3DAttributes(&near, nullptr);
  double atThree = rms(render(0.5));
  voice->set3DAttributes(&far, nullptr);
  render(0.05);  // the block that was mixed before the move
  double atTwelve = rms(render(0.4));

  ASSERT_GT(atThree, 0.1);
  EXPECT_NEAR(20.0 * std::log10(atTwelve / atThree / 0.7), 0.0, 1.0);
  EXPECT_GT(log_.countStartingWith("Amplitude: "), 30);  // the curve logs each evaluation
}

TEST_F(MixerTest, PanIsEqualPowerByDirectionAndTheListenerCanMove) {
  struct Case {
    FMOD_VECTOR listener, position;
    double left, right;
  };
  const double half = std::sqrt(0.5);
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 4}, half, half},  // ahead
      {{0, 0, 0}, {4, 0, 0}, 0.0, 1.0},    // right
      {{0, 0, 0}, {-4, 0, 0}, 1.0, 0.0},   // left
      {{0, 0, 0}, {0, 0, 0}, half, half},  // at the listener
      {{10, 0, 0}, {6, 0, 0}, 1.0, 0.0},   // left of a listener who moved
      {{0, 0, 0}, {3, 0, 3}, std::cos(std::numbers::pi / 4 * (1 + half)), std::sin(std::numbers::pi / 4 * (1 + half))},
  };
  FMOD::Channel* channel = sim::startChannel(engine_.system(), 1);
  for (const Case& c : cases) {
    sim::setListenerPosition(engine_.system(), c.listener);
    channel->set3DAttributes(&c.position, nullptr);
    sim::feedChannel(channel, sim::mixedFrames(engine_.system()), std::vector<float>(sim::kBlockFrames, 1.0f));
    std::vector<float> mix = sim::render(engine_.system(), 1);
    EXPECT_NEAR(mix[100], c.left, 1e-5) << c.position.x;
    EXPECT_NEAR(mix[101], c.right, 1e-5) << c.position.x;
  }
}

std::atomic<std::thread::id> rolloffThread;
std::vector<float> seen;

// A rolloff callback in the engine's convention (__stdcall at 32 bits, which
// a lambda cannot take): records its thread and the channel's latest output.
float VESK_ENGINE_CALL recordLatestOutput(FMOD_CHANNEL* channel, float) {
  rolloffThread = std::this_thread::get_id();
  std::vector<float> latest(sim::kBlockFrames);
  FMOD::Channel::fromHandle(channel)->getWaveData(latest.data(), sim::kBlockFrames, 1);
  seen.push_back(latest[5]);
  return 0.5f;
}

TEST_F(MixerTest, CallbacksRunOnTheMixingThreadAndSeeTheChannelsLatestOutput) {
  seen.clear();
  FMOD::Channel* channel = sim::startChannel(engine_.system(), 1);
  engine_.system()->set3DRolloffCallback(recordLatestOutput);
  channel->setVolume(0.8f);
  sim::feedChannel(channel, 0, std::vector<float>(3 * sim::kBlockFrames, 1.0f));

  sim::render(engine_.system(), 3);

  EXPECT_NE(rolloffThread.load(), std::this_thread::get_id());
  // The first block sees nothing played yet; then volume, gain and pan.
  const float played = 0.8f * 0.5f * static_cast<float>(std::sqrt(0.5));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], 0.0f);
  EXPECT_FLOAT_EQ(seen[1], played);
  EXPECT_FLOAT_EQ(seen[2], played);
}

TEST_F(MixerTest, WaveDataIsTheChannelsLatestOutputAcrossBlocksOldestFirst) {
  FMOD::Channel* channel = sim::startChannel(engine_.system(), 1);
  std::vector<float> fed;
  for (int block = 1; block <= 3; ++block) fed.insert(fed.end(), sim::kBlockFrames, static_cast<float>(block));
  sim::feedChannel(channel, 0, fed);
  sim::render(engine_.system(), 3);

  // 1024 samples: the end of the first block, the whole second and third.
  std::vector<float> latest(sim::kWaveFrames);
  ASSERT_EQ(channel->getWaveData(latest.data(), sim::kWaveFrames, 0), FMOD_OK);
  const float side = static_cast<float>(std::sqrt(0.5));  // straight ahead
  EXPECT_FLOAT_EQ(latest.front(), 1.0f * side);
  EXPECT_FLOAT_EQ(latest[static_cast<std::size_t>(sim::kWaveFrames - 2 * sim::kBlockFrames)], 2.0f * side);
  EXPECT_FLOAT_EQ(latest.back(), 3.0f * side);
  // Fewer: the latest ones.
  std::vector<float> last(10);
  ASSERT_EQ(channel->getWaveData(last.data(), 10, 1), FMOD_OK);
  EXPECT_FLOAT_EQ(last.front(), 3.0f * side);
}

TEST_F(MixerTest, FedVoicePlaysAtItsFramesAndRenderingUntilATimeTakesWholeBlocks) {
  FMOD::Channel* channel = sim::startChannel(engine_.system(), 1);
  sim::feedChannel(channel, 3000, std::vector<float>(10, 1.0f));

  // Blocks of 10 ms: 0.035 s (1543.5 frames) is 3 whole blocks, 0.1 s 10.
  EXPECT_EQ(sim::renderUntil(engine_.system(), 0.035).size(), 3u * 2 * sim::kBlockFrames);
  std::vector<float> rest = sim::renderUntil(engine_.system(), 0.1);
  EXPECT_EQ(sim::mixedFrames(engine_.system()), 10 * sim::kBlockFrames);

  std::vector<float> left = side(rest, 0);
  auto first = std::find_if(left.begin(), left.end(), [](float s) { return s != 0.0f; }) - left.begin();
  EXPECT_EQ(first + 3 * sim::kBlockFrames, 3000);
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](float s) { return s != 0.0f; }), 10);
}

TEST_F(MixerTest, OverTheRadioTheVoiceIsDistortedItsCrestFactorLower) {
  FMOD::Channel* voice = speaker(1);
  sim::feedChannel(voice, 0, pulsedVoice(3.0));
  const int blocks = static_cast<int>(0.93 * kRate) / sim::kBlockFrames;  // the same stretch of the voice twice
  double direct = crestFactor(ownOutput(voice, blocks));

  RadioDistortion chain(engine_.system());
  chain.AddToChannel(voice, false);
  chain.UpdateLevels(1.0f, 1.0f, false);
  double radio = crestFactor(ownOutput(voice, blocks));

  EXPECT_GT(direct, 3.0);
  EXPECT_LT(radio, direct * 0.7) << "direct " << direct << ", radio " << radio;
}

TEST_F(MixerTest, TheHissSoundsWhileTheChainIsOnLouderAtLowSignalAndStopsWithIt) {
  FMOD::Channel* voice = speaker(1);  // says nothing: only the hiss is heard
  RadioDistortion chain(engine_.system());
  EXPECT_EQ(rms(render(0.2)), 0.0);

  chain.AddToChannel(voice, false);
  chain.UpdateLevels(1.0f, 1.0f, false);
  double strong = rms(render(0.5));
  chain.UpdateLevels(0.2f, 1.0f, false);
  render(0.05);
  double weak = rms(render(0.5));
  chain.RemoveFromChannel(voice);
  double after = rms(render(0.2));

  EXPECT_GT(20.0 * std::log10(strong), -40.0);
  // Its channel's volume goes from 0.3 to 0.5.
  EXPECT_NEAR(weak / strong, 0.5 / 0.3, 0.15);
  EXPECT_EQ(after, 0.0);
}

TEST_F(MixerTest, ASquawkPlaysItsWholeSoundOnceUnpausedThenItsChannelEnds) {
  host_.setAudioSystem(engine_.system());
  SoundLibrary library;
  SoundEntry* entry = library.findSound(kSquawkOff);
  ASSERT_NE(entry, nullptr);
  const std::vector<float> sound = sim::parseWave(entry->data, entry->length);
  ASSERT_FALSE(sound.empty());

  FMOD::Channel* channel = nullptr;
  ASSERT_EQ(engine_.system()->playSound(FMOD_CHANNEL_FREE, entry->sound, true, &channel), FMOD_OK);
  EXPECT_EQ(rms(render(0.1)), 0.0);  // paused: silent, and still at its start
  channel->setPaused(false);
  std::vector<float> left = side(render(1.0), 0);

  auto audible = [](float s) { return s != 0.0f; };
  auto first = std::find_if(left.begin(), left.end(), audible);
  auto last = std::find_if(left.rbegin(), left.rend(), audible);
  auto soundFirst = std::find_if(sound.begin(), sound.end(), audible);
  auto soundLast = std::find_if(sound.rbegin(), sound.rend(), audible);
  EXPECT_EQ(first - left.begin(), soundFirst - sound.begin());
  EXPECT_EQ(last - left.rbegin(), static_cast<std::ptrdiff_t>(left.size() - sound.size()) + (soundLast - sound.rbegin()));
  bool playing = true;
  EXPECT_EQ(channel->isPlaying(&playing), FMOD_ERR_INVALID_HANDLE);  // played out: the channel ended
}

}  // namespace
}  // namespace vesk
