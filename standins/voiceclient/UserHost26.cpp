/*
 * Simulates one API 26 voice client for the multi-user simulator. handle sends each control
 * message to an on overload, which passes connection, command and talk events to the plugin and
 * answers through ProtocolOutput. Plugin threads call back through the FakeHost sink, whose
 * callbacks forward commands, track muted clients and start or close waves under mutex_. On each
 * Tick the main thread plays every talking speaker's frames up to the tick's time through
 * VoiceFrames and mixes in the waves. Once Listen has opened a file, it also resamples that mix
 * into the file, then sends a State. Command, Talk and Disconnect need a prior Connect and
 * otherwise only report an error.
 */
#include "standins/voiceclient/UserHost26.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string_view>

#include "standins/audioengine/Mixer.h"

namespace vesk::sim {

namespace proto = hostproto;

namespace {

constexpr ConnectionHandle kConnection = 1;
constexpr std::uint64_t kChannel = 1;
constexpr const char* kPluginId = "vesk_sim";
constexpr int kRate = VoiceFrames::kRate;
constexpr int kFrame = VoiceFrames::kFrameSamples;
// Integer division: 1000 * 480 / 48000 gives exactly 10 ms per frame, the unit playUntil counts
// time in.
constexpr int kFrameMs = 1000 * kFrame / kRate;
// The pause before a voice says its line again within one talk spurt.
constexpr std::size_t kVoicePause = kRate * 3 / 10;

// Names the two squawk files by their sound for the State's squawks; any other wave keeps its bare
// file name, so "a/b/click.wav" gives "click.wav".
std::string soundOf(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name == "squawk_on.wav") return "SQUAWK_ON";
  if (name == "squawk_off.wav") return "SQUAWK_OFF";
  return name;
}

}  // namespace

UserHost26::UserHost26(ClientId clientId, std::string nickname, const tools::PluginEntries26& plugin,
                       ProtocolOutput& out)
    : clientId_(clientId), nickname_(std::move(nickname)), plugin_(plugin), out_(out), frames_(plugin, kConnection) {}

// The sink and the host table are installed before init, so the plugin has its host from the first
// call; Ready goes out only after init has returned.
bool UserHost26::start() {
  // A long run would keep every host call; nothing here reads them.
  host_.keepCalls(false);
  const std::string cwd = std::filesystem::current_path().string();
  host_.setPaths(cwd + "/", cwd + "/resources/", cwd + "/config/", cwd + "/plugins/");
  host_.setOwnNickname(nickname_);
  HostSink sink;
  // The plugin's changes to its own properties and the apply that ends them go to capture_ for
  // reporting.
  sink.ownIntProperty = [this](std::size_t property, int value) { capture_.propertySet(property, value); };
  sink.ownChangesApplied = [this] { capture_.changesApplied(); };
  // Each command the plugin sends becomes a Send message, with its target mode and targets
  // unchanged.
  sink.pluginCommand = [this](int targetMode, const std::vector<ClientId>& targets, const std::string& text) {
    out_.send(proto::Send{targetMode, targets, text});
  };
  // Runs on plugin threads, hence the lock; Tick reads a copy of this set.
  sink.clientsMuted = [this](const std::vector<ClientId>& clients, bool muted) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Muting a muted client or unmuting an unmuted one changes nothing.
    for (ClientId client : clients) muted ? (void)muted_.insert(client) : (void)muted_.erase(client);
  };
  sink.wavePlayed = [this](WaveHandle handle, const std::string& path) { playWave(handle, path); };
  sink.waveClosed = [this](WaveHandle handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    waves_.erase(handle);
  };
  host_.setSink(std::move(sink));
  plugin_.setFunctionPointers(host_.table26());
  plugin_.registerPluginID(kPluginId);
  plugin_.init();
  out_.send(proto::Ready{clientId_, nickname_, static_cast<int>(getpid())});
  return true;
}

// Every overload returns true, errors included, except Quit's; so false means the caller should
// end the host.
bool UserHost26::handle(const proto::ToHost& message) {
  return std::visit([this](const auto& m) { return on(m); }, message);
}

// Disconnecting first gives the plugin the talk-off events and the status 0 before its shutdown.
void UserHost26::quit() {
  if (connected_) on(proto::Disconnect{});
  plugin_.shutdown();
}

// The channel lists the own client first, then every other listed client; an entry with the own id
// is skipped. The host's status is set to 4 before the plugin hears of the connection.
bool UserHost26::on(const proto::Connect& connect) {
  if (connected_) return error("connect while connected");
  std::vector<ClientId> ids{clientId_};
  host_.setChannelOf(clientId_, kChannel);
  for (const proto::ChannelClient& client : connect.clients) {
    if (client.id == clientId_) continue;
    ids.push_back(client.id);
    nicknames_[client.id] = client.nickname;
    host_.setClientNickname(client.id, client.nickname);
    host_.setChannelOf(client.id, kChannel);
  }
  host_.setChannelClients(kChannel, ids);
  host_.setPreProcessorValue("vad", connect.voiceActivation ? "true" : "false");
  host_.setConnection(kConnection);
  host_.setOwnClientId(clientId_);
  host_.setConnectionStatus(4);
  connected_ = true;
  plugin_.onConnectStatusChangeEvent(kConnection, 4, 0);
  return true;
}

// A sender absent from Connect's list gets an empty nickname; the identity is built from the id,
// e.g. "sim-uid-12" for client 12.
bool UserHost26::on(const proto::Command& command) {
  if (!connected_) return error("command while disconnected");
  // Today's client names the sender as the server knows it.
  const std::string& nickname = nicknames_[command.from];
  const std::string identity = "sim-uid-" + std::to_string(command.from);
  plugin_.onPluginCommandEvent(kConnection, kPluginId, command.text.c_str(), command.from, nickname.c_str(),
                               identity.c_str());
  return true;
}

// Only remote speakers are played; the own talk status reaches the plugin but makes no spurt.
bool UserHost26::on(const proto::Talk& talk) {
  if (!connected_) return error("talk while disconnected");
  if (talk.client != clientId_) {
    // Each spurt says the line from its start.
    if (talk.on) talking_.try_emplace(talk.client);
    if (!talk.on) talking_.erase(talk.client);
  }
  plugin_.onTalkStatusChangeEvent(kConnection, talk.on ? 1 : 0, 0, talk.client);
  return true;
}

bool UserHost26::on(const proto::Tick& tick) {
  proto::State state;
  state.timeMs = tick.timeMs;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& [handle, wave] : waves_) {
      // A wave that has played to its end stays in waves_ until closed, but is reported no more
      // unless restarted.
      const bool playing = wave.at < wave.samples->left.size();
      // Unplaced: at the listener's place.
      if (wave.started || playing) state.squawks.push_back({wave.sound, wave.started, playing, {}});
      // Cleared after reporting, so each start shows in exactly one State.
      wave.started = false;
    }
  }
  // What the listener hears from this tick to the next is what the state
  // says: the frames of that time are played now, after every message
  // before the tick.
  std::set<ClientId> muted;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A copy, so the lock is not held while the plugin's voice events run; a mute made meanwhile
    // counts from the next tick.
    muted = muted_;
  }
  const float level = playUntil(tick.untilMs, muted);
  // Every talking speaker is reported, muted ones too; a muted one is heard "none" and its levels
  // are left unset.
  for (const auto& [client, spurt] : talking_) {
    proto::Speaker speaker;
    speaker.client = client;
    speaker.frames = true;
    speaker.volume = 1.0f;
    speaker.muted = muted.count(client) != 0;
    speaker.heard = speaker.muted ? "none" : spurt.heard;
    if (!speaker.muted) {
      speaker.gain = spurt.levels.gain;
      speaker.left = spurt.levels.left;
      speaker.right = spurt.levels.right;
      speaker.effect = speaker.heard == "radio";
    }
    state.speakers.push_back(speaker);
  }
  if (listening_) state.level = level;
  const std::vector<int> trapped = host_.trappedSlots();
  // trappedReported_ counts the slots already reported, so each trapped call is reported once.
  for (std::size_t i = trappedReported_; i < trapped.size(); ++i) {
    error("the plugin called slot " + std::to_string(trapped[i]) + " of the table, which it must not");
  }
  trappedReported_ = trapped.size();
  state.usage = processUsage();
  out_.send(state);
  return true;
}

float UserHost26::playUntil(std::int64_t untilMs, const std::set<ClientId>& muted) {
  float voice[kFrame];
  float placed[kFrame * VoiceFrames::kChannels];
  float mix[kFrame * VoiceFrames::kChannels];
  double power = 0.0;
  std::size_t mixed = 0;
  std::map<ClientId, FrameHearing> sums;  // per speaker over this tick's frames
  // A frame plays once its end is due: from framesPlayed_ 0 and untilMs 25, frames 0 and 1 (ending
  // at 10 and 20 ms) play and framesPlayed_ becomes 2; frame 2 waits for untilMs 30.
  for (; (framesPlayed_ + 1) * kFrameMs <= untilMs; ++framesPlayed_) {
    std::fill(std::begin(mix), std::end(mix), 0.0f);
    for (auto& [client, spurt] : talking_) {
      if (muted.count(client)) continue;  // the voice client plays no muted client
      voiceFrame(client, spurt, voice);
      const FrameHearing hearing = frames_.play(client, voice, placed);
      // Overwritten each frame, so the tick's last frame decides how the speaker was heard.
      spurt.heard = hearing.heard;
      FrameHearing& sum = sums[client];
      sum.voicePower += hearing.voicePower;
      sum.leftPower += hearing.leftPower;
      sum.rightPower += hearing.rightPower;
      // Speakers and waves are summed unclamped; the mix can exceed 1.
      for (std::size_t i = 0; i < std::size(mix); ++i) mix[i] += placed[i];
    }
    {
      // The client plays wave files itself, unplaced: each side as the
      // file has it, a mono file's sound on both at full level.
      std::lock_guard<std::mutex> guard(mutex_);
      for (auto& [handle, wave] : waves_) {
        const Sides& sides = *wave.samples;
        // Waves advance by a frame each frame whether or not anyone listens; a wave ending
        // mid-frame leaves the rest of it to the others.
        for (int i = 0; i < kFrame && wave.at < sides.left.size(); ++i, ++wave.at) {
          mix[2 * i] += sides.left[wave.at];
          mix[2 * i + 1] += sides.right[wave.at];
        }
      }
    }
    // Without a listener the voices and waves still advance; only the mix's level and the file are
    // skipped.
    if (!listening_) continue;
    for (float sample : mix) power += static_cast<double>(sample) * sample;
    mixed += std::size(mix);
    pending_.insert(pending_.end(), std::begin(mix), std::end(mix));
  }
  // A silent voice tells no level: the last one holds, unless the speaker
  // is not heard at all now.
  for (const auto& [client, sum] : sums) {
    Spurt& spurt = talking_[client];
    if (sum.voicePower > 0.0 || std::string_view(spurt.heard) == "none") {
      spurt.levels = levelsOf(sum.voicePower, sum.leftPower, sum.rightPower);
    }
  }
  // -120 dB is the floor, also for a tick in which no frame was due.
  if (!listening_ || mixed == 0) return -120.0f;

  // The listener's file is at the simulator's rate: linear interpolation.
  const double step = static_cast<double>(kRate) / kMixRate;
  const std::size_t frames = pending_.size() / 2;
  std::vector<float> written;
  // Each written sample blends two neighbouring pending frames: pendingAt_ 3.25 gives 0.75 of
  // frame 3 and 0.25 of frame 4. The last frame is kept for the next call, since it needs its
  // successor.
  while (pendingAt_ + 1.0 < static_cast<double>(frames)) {
    const auto first = static_cast<std::size_t>(pendingAt_);
    const auto part = static_cast<float>(pendingAt_ - static_cast<double>(first));
    for (std::size_t channel = 0; channel < 2; ++channel) {
      written.push_back(pending_[2 * first + channel] * (1.0f - part) + pending_[2 * first + 2 + channel] * part);
    }
    pendingAt_ += step;
  }
  const auto consumed = static_cast<std::size_t>(pendingAt_);
  // Whole frames behind the read position are dropped and only its fraction is kept, so pending_
  // stays short across ticks.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(2 * consumed));
  pendingAt_ -= static_cast<double>(consumed);
  if (!wav_.write(written)) error("cannot write the listener's audio file");
  // The mean is over every sample of both channels; a mean power of 0.01 gives -20 dB, and one at
  // or below 1e-12 is floored to -120.
  const double meanPower = power / static_cast<double>(mixed);
  return meanPower > 1e-12 ? static_cast<float>(10.0 * std::log10(meanPower)) : -120.0f;
}

void UserHost26::voiceFrame(ClientId client, Spurt& spurt, float* samples) {
  // Without a listener the probe tone plays, continuing its phase across the spurt's frames, so
  // each frame tells the gain.
  if (!listening_) {
    probeTone(spurt.at, samples);
    spurt.at += kFrame;
    return;
  }
  auto found = voiceOf_.find(client);
  if (found == voiceOf_.end() || found->second.empty()) {
    std::fill(samples, samples + kFrame, 0.0f);  // a client without a voice file is silent
    return;
  }
  const std::vector<float>& line = found->second;
  // The line repeats after a pause of 48000 * 3 / 10 = 14400 samples: with a 48000-sample line,
  // samples 48000 to 62399 are silent and 62400 starts it again.
  const std::size_t cycle = line.size() + kVoicePause;
  for (int i = 0; i < kFrame; ++i, ++spurt.at) samples[i] = spurt.at % cycle < line.size() ? line[spurt.at % cycle] : 0.0f;
}

bool UserHost26::on(const proto::Listen& listen) {
  std::string reason;
  // If the file cannot be opened, no voices are read and listening stays off.
  if (!wav_.open(listen.wavPath, &reason)) return error("cannot write " + listen.wavPath + ": " + reason);
  for (const proto::Voice& voice : listen.voices) {
    std::vector<float> line;
    if (!audio::readMono(voice.file, &line, &reason)) {
      error("cannot read the voice " + voice.file + ": " + reason);
      // An unreadable voice is skipped; that client then plays silence.
      continue;
    }
    voiceOf_[voice.client] = resample(line, kMixRate, kRate);
  }
  listening_ = true;
  return true;
}

// Slot 25, on a plugin thread: the client reads the file and plays it from
// the next frame on.
void UserHost26::playWave(WaveHandle handle, const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Each file is read and resampled once and shared by every handle that plays it.
  auto& samples = waveFiles_[path];
  if (!samples) {
    std::vector<float> left, right;
    std::string reason;
    if (!audio::readSides(path, &left, &right, &reason)) {
      out_.send(proto::Error{"cannot read the wave file " + path + ": " + reason});
    }
    samples = std::make_shared<const Sides>(Sides{resample(left, kMixRate, kRate), resample(right, kMixRate, kRate)});
  }
  // A handle played again replaces its wave and restarts it at sample 0, marked as started.
  waves_[handle] = Wave{soundOf(path), samples, 0, true};
}

bool UserHost26::on(const proto::Disconnect&) {
  if (!connected_) return error("disconnect while disconnected");
  // Every remote speaker gets a talk-off event before the connection's status falls to 0.
  for (const auto& [client, spurt] : talking_) plugin_.onTalkStatusChangeEvent(kConnection, 0, 0, client);
  talking_.clear();
  host_.setConnection(0);
  host_.setOwnClientId(0);
  host_.setConnectionStatus(0);
  connected_ = false;
  plugin_.onConnectStatusChangeEvent(kConnection, 0, 0);
  return true;
}

// Returns true, so an on handler ending with return error(...) reports the problem and the host
// continues.
bool UserHost26::error(const std::string& text) {
  out_.send(proto::Error{text});
  return true;
}

}  // namespace vesk::sim
