// The voice client's audio engine refusing one entry point after another
// while a speaker is heard over the radio: the plugin goes on, and once the
// engine answers again the next radio reception works as ever.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/faults/RunningPlugin.h"
#include "standins/audioengine/SimulatedEngine.h"

namespace vesk {
namespace {

constexpr ClientId kRadioSpeaker = 5;
constexpr int kFrequency = 300;

struct Refusal {
  const char* entryPoint;
  // Whether the radio noise can stop while the engine refuses: an engine
  // that resolves no channel leaves the plugin nothing it may safely stop
  // (a handle may have been reused); the noise stops at the next reception.
  bool noiseStops;
};

// Every entry point the plugin binds.
const Refusal kRefusals[] = {
    {"FMOD_Channel_SetVolume", true},          {"FMOD_Channel_GetIndex", true},
    {"FMOD_Channel_GetSystemObject", true},    {"FMOD_Channel_SetCallback", true},
    {"FMOD_Channel_GetWaveData", true},        {"FMOD_Channel_AddDSP", true},
    {"FMOD_Channel_IsPlaying", true},          {"FMOD_Channel_Stop", true},
    {"FMOD_Channel_Set3DAttributes", true},    {"FMOD_Channel_SetPaused", true},
    {"FMOD_System_GetChannel", false},         {"FMOD_System_Set3DRolloffCallback", true},
    {"FMOD_System_CreateDSPByType", true},     {"FMOD_System_PlayDSP", true},
    {"FMOD_System_GetVersion", true},          {"FMOD_System_SetSoftwareChannels", true},
    {"FMOD_System_CreateSound", true},         {"FMOD_System_PlaySound", true},
    {"FMOD_DSP_SetParameter", true},           {"FMOD_DSP_SetBypass", true},
    {"FMOD_DSP_Release", true},                {"FMOD_Sound_Release", true},
};

// The speaker's direct entry and his radio entry, heard with the signal.
std::string positions(const char* signal) {
  return std::string("update3DPositions:5,0,1.0,2.0,0.0,1.0,0,5,1,30.0,40.0,0.0,") + signal + ",1.0,0,";
}

// The voice client hands over a new channel for the speaker's voice.
FMOD::Channel* newVoice(FMOD::System* system) {
  FMOD::Channel* voice = sim::startChannel(system);
  ts3plugin_onFMODChannelCreatedEvent(9, kRadioSpeaker, voice->handle());
  return voice;
}

// The speaker keys his radio and talks.
void speakerTransmits() {
  test::RunningPlugin::command("tsRadioUpdate:5,300,1,radioB,1.000000,");
  test::RunningPlugin::command("tsTalkingUpdate:5,1,");
  ts3plugin_onTalkStatusChangeEvent(9, 1, 0, kRadioSpeaker);
}

// Channels that play an oscillator loud enough to hear: the radio noise.
int audibleOscillators(FMOD::System* system) {
  int count = 0;
  for (FMOD::Channel* channel : sim::channels(system)) {
    sim::ChannelState state;
    if (sim::channelState(channel, &state) && state.source && state.playing && !state.paused && state.volume > 0.0f) {
      ++count;
    }
  }
  return count;
}

int playingSquawks(FMOD::System* system) {
  int count = 0;
  for (FMOD::Channel* channel : sim::channels(system)) {
    sim::ChannelState state;
    if (sim::channelState(channel, &state) && state.sound && !state.paused) ++count;
  }
  return count;
}

// The voice is heard over the radio: through the distortion, levelled by
// the signal, with the radio noise beside it and the start squawk.
void expectRadioReception(FMOD::System* system, FMOD::Channel* voice, float signal) {
  sim::ChannelState state;
  ASSERT_TRUE(sim::channelState(voice, &state));
  ASSERT_EQ(state.dsps.size(), 1u);
  sim::DspState distortion;
  ASSERT_TRUE(sim::dspState(state.dsps[0], &distortion));
  EXPECT_EQ(distortion.type, FMOD_DSP_TYPE_DISTORTION);
  EXPECT_FALSE(distortion.bypass);
  EXPECT_FLOAT_EQ(state.volume, signal * 0.8f);
  EXPECT_EQ(audibleOscillators(system), 1);
  EXPECT_EQ(playingSquawks(system), 1);
}

class EngineFaultsTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(EngineFaultsTest, NextRadioReceptionWorksAfterTheEngineRefused) {
  const std::string entryPoint = GetParam().entryPoint;
  test::RunningPlugin plugin;
  FMOD::System* system = plugin.system();
  ASSERT_TRUE(plugin.send({"aliveStatus:1,", "setPlayerList:5,", "setCurrentFrequencies:300,", positions("1.0")}));
  FMOD::Channel* voice = newVoice(system);
  speakerTransmits();
  expectRadioReception(system, voice, 1.0f);

  // The engine refuses the entry point through the rest of this reception:
  // levels change, the distance is evaluated, the frequency is left and
  // taken again, the voice moves to a new channel, the spurt ends and the
  // voice client reconnects.
  sim::failAlways(entryPoint, FMOD_ERR_MEMORY);
  EXPECT_TRUE(plugin.send({positions("0.5")}));
  sim::evaluateRolloff(voice, 3.0f);
  EXPECT_TRUE(plugin.send({"setCurrentFrequencies:455,", "setCurrentFrequencies:300,"}));
  ts3plugin_onTalkStatusChangeEvent(9, 1, 0, kRadioSpeaker);
  sim::endChannel(voice);
  voice = newVoice(system);
  ts3plugin_onTalkStatusChangeEvent(9, 1, 0, kRadioSpeaker);
  ts3plugin_onTalkStatusChangeEvent(9, 0, 0, kRadioSpeaker);
  if (GetParam().noiseStops) {
    EXPECT_EQ(audibleOscillators(system), 0) << "the radio noise goes on after the spurt";
  }
  ts3plugin_onConnectStatusChangeEvent(9, 0, 0);
  ts3plugin_onConnectStatusChangeEvent(9, 4, 0);
  ASSERT_TRUE(plugin.connectGame());
  sim::failAlways(entryPoint, FMOD_OK);

  // The next spurt, on the voice's next channel.
  voice = newVoice(system);
  speakerTransmits();
  expectRadioReception(system, voice, 0.5f);
  EXPECT_TRUE(plugin.withRecord(kRadioSpeaker, [](Player& speaker) {
    EXPECT_EQ(speaker.frequency, kFrequency);
    EXPECT_FLOAT_EQ(speaker.signalStrength, 0.5f);
  }));
  plugin.withLocal([](Player& local) { EXPECT_EQ(local.frequencies, std::vector<int>{kFrequency}); });
  EXPECT_TRUE(plugin.answers());
  EXPECT_EQ(sim::deadHandleCalls(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, EngineFaultsTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.entryPoint).substr(5);  // without "FMOD_"
                         });

}  // namespace
}  // namespace vesk
