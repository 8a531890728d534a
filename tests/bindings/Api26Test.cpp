// The plugin in the API 26 binding, as today's voice client drives it: its
// function table (every slot the plugin must not call a trap), its events,
// its voice frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/players/PlayerRegistry.h"
#include "plugin/voice/WaveResource.h"
#include "tests/bindings/Api26Plugin.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::Api26Plugin;
using test::withRecord;

constexpr int kFrame = 480;  // 10 ms at 48 kHz
const unsigned kStereo[] = {0x1, 0x2};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}


std::string infoOf(ClientId client, int type = 2) {
  char* data = nullptr;
  ts3plugin_infoData(Api26Plugin::kConnection, client, type, &data);
  std::string text = data ? data : "(none)";
  ts3plugin_freeMemory(data);
  return text;
}

// One speaker's 10-ms frame through both voice events, as the client hands
// it over: the decoded voice, then the same voice placed by the client on
// a stereo output (unplaced here: both channels alike, both filled).
struct PlacedFrame {
  std::vector<short> left, right;
  unsigned fillMask;
};

PlacedFrame throughVoiceEvents(ClientId speaker, std::vector<short> voice) {
  ts3plugin_onEditPlaybackVoiceDataEvent(Api26Plugin::kConnection, speaker, voice.data(), kFrame, 1);
  std::vector<short> output(2 * kFrame);
  for (int i = 0; i < kFrame; ++i) output[2 * i] = output[2 * i + 1] = voice[i];
  unsigned mask = 0x3;
  ts3plugin_onEditPostProcessVoiceDataEvent(Api26Plugin::kConnection, speaker, output.data(), kFrame, 2, kStereo,
                                            &mask);
  PlacedFrame placed{{}, {}, mask};
  for (int i = 0; i < kFrame; ++i) {
    placed.left.push_back(output[2 * i]);
    placed.right.push_back(output[2 * i + 1]);
  }
  return placed;
}

std::vector<short> sine(double amplitude) {
  std::vector<short> samples(kFrame);
  for (int i = 0; i < kFrame; ++i) samples[i] = static_cast<short>(amplitude * std::sin(2.0 * std::numbers::pi * 440.0 * i / 48000.0));
  return samples;
}

double rms(const std::vector<short>& samples) {
  double sum = 0.0;
  for (short s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Each channel of a 16-bit PCM WAVE file with the plain 44-byte header.
std::vector<std::vector<short>> samplesOf(const std::string& wave) {
  if (wave.size() < 44 || wave.compare(0, 4, "RIFF") != 0 || wave.compare(36, 4, "data") != 0) return {};
  const auto channels = static_cast<std::size_t>(static_cast<unsigned char>(wave[22]));
  std::vector<std::vector<short>> out(channels);
  for (std::size_t at = 44, c = 0; at + 1 < wave.size(); at += 2, c = (c + 1) % channels) {
    out[c].push_back(static_cast<short>(static_cast<unsigned char>(wave[at]) | static_cast<unsigned char>(wave[at + 1]) << 8));
  }
  return out;
}

TEST(Api26Test, LoadsAsAnApi26ModuleAndKeepsThePluginIdItWasGiven) {
  Api26Plugin plugin;
  EXPECT_EQ(ts3plugin_apiVersion(), 26);
  EXPECT_EQ(plugin.host().argsOf(182), std::vector<std::string>{"vesk-26"});
  EXPECT_TRUE(anyStartsWith(plugin.log(), "Client Version: 3.6.2 [Stable], Plugin API Version: 26"));

  ASSERT_TRUE(plugin.send({"aliveStatus:1,"}));
  EXPECT_TRUE(anyStartsWith(plugin.host().argsOf(187), "9,vesk-26,tsAliveUpdate:7,1"));

  ts3plugin_onConnectStatusChangeEvent(Api26Plugin::kConnection, 0, 0);
  EXPECT_TRUE(plugin.logged("Client connected") == 1);
  plugin.shutdown();
  EXPECT_TRUE(anyStartsWith(plugin.log(), "Shutdown Complete"));
}

TEST(Api26Test, ACommandThatSpeaksForAnotherClientThanItsSenderIsIgnored) {
  Api26Plugin plugin;
  ASSERT_TRUE(plugin.send({"setPlayerList:5,6,", "aliveStatus:1,", "setCurrentFrequencies:100,"}));
  Api26Plugin::command("tsAliveUpdate:5,1,", 5);

  struct Case {
    const char* command;
    ClientId sender;
    bool acted;
  };
  const Case cases[] = {
      {"tsRadioUpdate:5,100,1,radio_A,1.0,", 6, false},
      {"tsRadioUpdate:5,100,1,radio_A,1.0,", 5, true},
      {"tsTalkingUpdate:5,1,", 6, false},
      {"tsTalkingUpdate:5,1,", 5, true},
      {"tsAliveUpdate:5,0,", 6, false},
  };
  for (const Case& c : cases) {
    int frequencyBefore = 0, talkingBefore = 0;
    withRecord(5, [&](Player& speaker) {
      frequencyBefore = speaker.frequency;
      talkingBefore = speaker.talking;
    });
    Api26Plugin::command(c.command, c.sender);
    bool changed = false;
    const bool exists = withRecord(5, [&](Player& speaker) {
      changed = speaker.frequency != frequencyBefore || speaker.talking != talkingBefore || speaker.alive == 0;
    });
    EXPECT_EQ(exists && changed, c.acted) << c.command << " from " << c.sender;
  }
  EXPECT_EQ(plugin.logged("Ignored a tsAliveUpdate command from client 6: it speaks for client 5"), 1);
  EXPECT_EQ(plugin.logged("Ignored a tsTalkingUpdate command from client 6: it speaks for client 5"), 1);

  // The speaker itself tells of its death: muted at once and again as its
  // record goes, as the engine's build does.
  plugin.host().clearCalls();
  Api26Plugin::command("tsAliveUpdate:5,0,", 5);
  EXPECT_FALSE(withRecord(5, [](Player&) {}));
  EXPECT_EQ(plugin.host().argsOf(64), (std::vector<std::string>{"9,5", "9,5"}));
}

TEST(Api26Test, TheServerJoinConnectsTheCurrentTabThroughTheClientWithoutTheIdentity) {
  Api26Plugin plugin;
  std::ofstream(plugin.configDir() / "ts3clientui_qt.secrets.conf") << "identity=SECRET-IDENTITY\n";
  plugin.host().clearCalls();
  ASSERT_TRUE(plugin.send({"joinServerChannel:ts.example.org,2000,pw,Alpha,cpw,"}));

  EXPECT_EQ(plugin.host().argsOf(204),
            std::vector<std::string>{"1,ts.example.org,ts.example.org:2000,pw,Local Player,Alpha,cpw,,,,,,,"});
  EXPECT_EQ(plugin.host().countOf(47), 0) << "the client leaves the server itself";
  for (const sim::HostCall& call : plugin.host().calls()) {
    EXPECT_FALSE(contains(call.args, "SECRET")) << "slot " << call.slot;
  }

  // An address longer than any host name is not cut short.
  ASSERT_TRUE(plugin.send({"joinServerChannel:" + std::string(300, 'a') + ",2000,pw,Alpha,cpw,"}));
  EXPECT_EQ(plugin.host().countOf(204), 1);
  EXPECT_TRUE(contains(test::readFile("vesk.log"), "The server address to connect to is too long: aaaa"));
}

TEST(Api26Test, TheInformationPanelShowsWhatThePluginKnowsOfAClient) {
  Api26Plugin plugin;
  EXPECT_STREQ(ts3plugin_infoTitle(), "VESK");
  ASSERT_TRUE(plugin.send({"setPlayerList:5,", "aliveStatus:1,", "setCurrentRadioList:300,1,radioA,1.0,",
                           "setCurrentFrequencies:300,"}));
  const std::string own = infoOf(Api26Plugin::kOwnId);
  EXPECT_TRUE(contains(own, "VESK 1.0.14 runs here")) << own;
  EXPECT_TRUE(contains(own, "Alive: yes")) << own;
  EXPECT_TRUE(contains(own, "Radios: radioA on 300")) << own;
  EXPECT_TRUE(contains(own, "Frequencies: 300")) << own;

  EXPECT_TRUE(contains(infoOf(5), "VESK: no version announced")) << infoOf(5);
  Api26Plugin::command("tsVersion:5,1,0,14,", 5);
  Api26Plugin::command("tsAliveUpdate:5,1,", 5);
  Api26Plugin::command("tsRadioUpdate:5,300,1,radioB,1.0,", 5);
  Api26Plugin::command("tsTalkingUpdate:5,1,", 5);
  const std::string remote = infoOf(5);
  EXPECT_TRUE(contains(remote, "VESK 1.0.14 runs here")) << remote;
  EXPECT_TRUE(contains(remote, "Alive: yes")) << remote;
  EXPECT_TRUE(contains(remote, "Radio: radioB on 300")) << remote;
  EXPECT_TRUE(contains(remote, "Talking on the radio: yes")) << remote;

  EXPECT_TRUE(contains(infoOf(8), "Not in the game's player list"));
  EXPECT_EQ(infoOf(5, 1), "(none)") << "a channel";
  plugin.shutdown();
  EXPECT_EQ(infoOf(5), "(none)") << "the plugin does not run";
}

TEST(Api26Test, TheChatTabTellsWhenTheGameConnectsAndDrops) {
  Api26Plugin plugin;
  ASSERT_TRUE(test::waitUntil([&] { return plugin.chat().size() >= 2; }));
  EXPECT_EQ(plugin.chat(), (std::vector<std::string>{"VESK: waiting for the game", "VESK: the game is connected"}));
  plugin.closeGame();
  ASSERT_TRUE(test::waitUntil([&] { return plugin.chat().size() >= 3; }));
  EXPECT_EQ(plugin.chat().back(), "VESK: waiting for the game");
}

// The voice: each speaker as the decision code hears it, through both voice
// events with real frames.
class Api26VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.send({"setPlayerList:5,", "aliveStatus:1,", "setCurrentFrequencies:100,"}));
    Api26Plugin::command("tsAliveUpdate:5,1,", 5);
  }

  Api26Plugin plugin_;
};

TEST_F(Api26VoiceTest, ADirectSpeakerIsHeardAtTheCurvesGainFromItsSide) {
  // 10 m to the listener's right, direct volume 1: the curve gives 0.9.
  ASSERT_TRUE(plugin_.send({"update3DPositions:5,0,10.0,0.0,0.0,1.0,0,"}));
  Api26Plugin::command("tsTalkingUpdate:5,0,", 5);
  ts3plugin_onTalkStatusChangeEvent(Api26Plugin::kConnection, 1, 0, 5);
  const std::vector<short> voice = sine(8000.0);
  const PlacedFrame placed = throughVoiceEvents(5, voice);
  EXPECT_EQ(placed.fillMask, 0x3u);
  EXPECT_LT(rms(placed.left), 2.0);
  EXPECT_NEAR(rms(placed.right) / rms(voice), 0.9, 0.01);

  // Ahead at 20 m: the curve's 0.1, half to each side (equal power).
  ASSERT_TRUE(plugin_.send({"update3DPositions:5,0,0.0,20.0,0.0,1.0,0,"}));
  throughVoiceEvents(5, voice);  // moving there
  const PlacedFrame ahead = throughVoiceEvents(5, voice);
  EXPECT_NEAR(rms(ahead.left) / rms(voice), 0.1 * std::sqrt(0.5), 0.01);
  EXPECT_NEAR(rms(ahead.right) / rms(voice), 0.1 * std::sqrt(0.5), 0.01);
  EXPECT_EQ(plugin_.host().countOf(25), 0) << "no squawk for direct speech";
}

TEST_F(Api26VoiceTest, ARadioSpeakerGetsTheChainAndItsSquawksAsTheClientsWaveFiles) {
  ASSERT_TRUE(plugin_.send({"update3DPositions:5,1,0.0,0.0,0.0,1.0,1.0,0,"}));
  Api26Plugin::command("tsRadioUpdate:5,100,1,radio_A,1.0,", 5);
  Api26Plugin::command("tsTalkingUpdate:5,1,", 5);

  // The start squawk, from our file, unplaced (the fake traps the slot that
  // would place it). The file is the module's sound in stereo, each side at
  // -3 dB: as an engine plays it at the listener's place, and with no pan
  // law left to the client.
  const std::vector<std::string> played = plugin_.host().argsOf(25);
  ASSERT_EQ(played.size(), 1u);
  std::string path = played[0];
  std::replace(path.begin(), path.end(), '\\', '/');  // Windows' separators
  EXPECT_TRUE(contains(path, "/vesk/sounds/squawk_on.wav,0")) << played[0];
  const std::string file = test::readFile((plugin_.configDir() / "vesk" / "sounds" / "squawk_on.wav").string());
  const WaveResource module = findWaveResource(kSquawkOnResource);
  ASSERT_NE(module.data, nullptr);
  const std::vector<std::vector<short>> sides = samplesOf(file), sound = samplesOf(std::string(module.data, module.size));
  ASSERT_EQ(sides.size(), 2u);
  ASSERT_EQ(sound.size(), 1u);
  EXPECT_EQ(sides[0], sides[1]);
  ASSERT_EQ(sides[0].size(), sound[0].size());
  EXPECT_NEAR(20.0 * std::log10(rms(sides[0]) / rms(sound[0])), -3.01, 0.01);

  // Silence in, the radio's hiss out: the chain runs on the voice.
  const PlacedFrame hiss = throughVoiceEvents(5, std::vector<short>(kFrame, 0));
  EXPECT_EQ(hiss.fillMask, 0x3u);
  EXPECT_GT(rms(hiss.left), 100.0);
  const PlacedFrame voice = throughVoiceEvents(5, sine(8000.0));
  EXPECT_GT(rms(voice.left), rms(hiss.left));

  // The spurt ends: the end squawk cuts the start squawk, which is closed.
  ts3plugin_onTalkStatusChangeEvent(Api26Plugin::kConnection, 0, 0, 5);
  EXPECT_EQ(plugin_.host().argsOf(27), std::vector<std::string>{"9,1"});
  ASSERT_EQ(plugin_.host().argsOf(25).size(), 2u);
  EXPECT_TRUE(contains(plugin_.host().argsOf(25)[1], "squawk_off.wav"));
  // The end of the sentence still comes: the radio holds for 200 ms of
  // frames, fades out within the next, and the speaker is silenced until
  // his next spurt is decided.
  for (int n = 0; n < 20; ++n) ASSERT_EQ(throughVoiceEvents(5, sine(8000.0)).fillMask, 0x3u) << n;
  throughVoiceEvents(5, sine(8000.0));
  const PlacedFrame after = throughVoiceEvents(5, sine(8000.0));
  EXPECT_EQ(after.fillMask, 0u);
  EXPECT_EQ(rms(after.left) + rms(after.right), 0.0);

  // The squawk library goes with the connection.
  ts3plugin_onConnectStatusChangeEvent(Api26Plugin::kConnection, 0, 0);
  EXPECT_EQ(plugin_.host().openWaves(), std::vector<WaveHandle>{});
}

// Every reason not to hear a speaker silences him in the voice events, not
// only the voice client's mute (which this host, like any, may or may not
// act on): his frames come on, and nothing of them is heard.
TEST(Api26SilenceTest, ASpeakerWhoMustNotBeHeardIsSilentWhateverTheClientDoesWithItsMute) {
  struct Case {
    const char* reason;
    bool transmitting;                  // on the listener's frequency
    std::vector<std::string> commands;  // then sent by the speaker's plugin
    std::vector<std::string> game;      // then sent by the game
  };
  const Case cases[] = {
      {"dead", false, {"tsAliveUpdate:5,0,"}, {}},
      {"dead while on the radio", true, {"tsAliveUpdate:5,0,"}, {}},
      {"muted by the game", true, {}, {"setMuted:5,1"}},
      {"out of range", false, {}, {"update3DPositions:5,0,10.0,0.0,0.0,0.0,0,"}},
      {"on another frequency", true, {"tsRadioUpdate:5,200,1,radio_B,1.0,"}, {"update3DPositions:5,0,10.0,0.0,0.0,0.0,0,"}},
      {"the listener deaf to radio", true, {}, {"toggleDeaf:1", "update3DPositions:5,0,10.0,0.0,0.0,0.0,0,"}},
  };
  for (const Case& c : cases) {
    Api26Plugin plugin;
    // Speaker 5 talks 10 m away, over the radio on the listener's frequency
    // or directly, and is heard.
    ASSERT_TRUE(plugin.send({"setPlayerList:5,", "aliveStatus:1,", "setCurrentFrequencies:100,"}));
    Api26Plugin::command("tsAliveUpdate:5,1,", 5);
    Api26Plugin::command("tsRadioUpdate:5,100,1,radio_A,1.0,", 5);
    Api26Plugin::command(std::string("tsTalkingUpdate:5,") + (c.transmitting ? "1" : "0") + ",", 5);
    ts3plugin_onTalkStatusChangeEvent(Api26Plugin::kConnection, 1, 0, 5);
    ASSERT_TRUE(plugin.send({"update3DPositions:5,0,10.0,0.0,0.0,1.0,0,5,1,0.0,0.0,0.0,1.0,1.0,0,"}));
    ASSERT_EQ(throughVoiceEvents(5, sine(8000.0)).fillMask, 0x3u) << c.reason;

    for (const std::string& text : c.commands) Api26Plugin::command(text, 5);
    for (const std::string& text : c.game) ASSERT_TRUE(plugin.send({text})) << c.reason;
    throughVoiceEvents(5, sine(8000.0));  // fading out
    for (int n = 0; n < 3; ++n) {
      const PlacedFrame frame = throughVoiceEvents(5, sine(8000.0));
      EXPECT_EQ(frame.fillMask, 0u) << c.reason;
      EXPECT_EQ(rms(frame.left) + rms(frame.right), 0.0) << c.reason;
    }
  }
}

TEST_F(Api26VoiceTest, ASpeakerNotHeardIsSilencedAndItsChannelsMaskedAndOthersAreLeftToTheClient) {
  ASSERT_TRUE(plugin_.send({"update3DPositions:5,0,10.0,0.0,0.0,0.0,0,"}));  // direct volume 0
  Api26Plugin::command("tsTalkingUpdate:5,0,", 5);
  const PlacedFrame silenced = throughVoiceEvents(5, sine(8000.0));
  EXPECT_EQ(silenced.fillMask, 0u);
  EXPECT_EQ(rms(silenced.left) + rms(silenced.right), 0.0);

  // Client 6 is not the game's: the client's frame stays as it was.
  const std::vector<short> voice = sine(8000.0);
  const PlacedFrame untouched = throughVoiceEvents(6, voice);
  EXPECT_EQ(untouched.fillMask, 0x3u);
  EXPECT_EQ(untouched.left, voice);
  EXPECT_EQ(untouched.right, voice);

  // Another server tab's frames are not ours either.
  std::vector<short> other = voice;
  ts3plugin_onEditPlaybackVoiceDataEvent(Api26Plugin::kConnection + 1, 5, other.data(), kFrame, 1);
  EXPECT_EQ(other, voice);
}

}  // namespace
}  // namespace vesk
