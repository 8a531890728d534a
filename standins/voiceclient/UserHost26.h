#pragma once

// One user's voice client in the multi-user simulator as today's client
// (plugin API 26): no audio engine. At each tick it plays every remote
// speaker who talks, frame by frame (10 ms at 48 kHz), through the plugin's
// voice events (VoiceFrames.h), from the tick's time to the next tick's, and
// reports how each was heard from what came back; a listening host mixes
// the frames and the wave files the plugin plays (its squawks) into the
// listener's file. Driven through the control protocol as the API 8 host
// is (HostProtocol.h); the main thread handles the messages, plugin threads
// call the host's table.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standins/audio/AudioFile.h"
#include "standins/voiceclient/FakeHost.h"
#include "standins/voiceclient/HostProtocol.h"
#include "standins/voiceclient/PluginHost.h"
#include "standins/voiceclient/ProtocolOutput.h"
#include "standins/voiceclient/VoiceFrames.h"

namespace vesk::sim {

class UserHost26 {
 public:
  UserHost26(ClientId clientId, std::string nickname, const tools::PluginEntries26& plugin, ProtocolOutput& out);

  bool start();
  // False once the host is to end.
  bool handle(const hostproto::ToHost& message);
  void quit();

 private:
  // A wave file's sound at 48 kHz: a mono file's on both sides.
  struct Sides {
    std::vector<float> left, right;
  };
  // A wave file the plugin plays.
  struct Wave {
    std::string sound;  // "SQUAWK_ON", "SQUAWK_OFF" or the file's name
    std::shared_ptr<const Sides> samples;
    std::size_t at = 0;
    bool started = true;  // since the last tick
  };
  // A remote speaker while it talks.
  struct Spurt {
    std::size_t at = 0;          // voice samples played in this spurt
    const char* heard = "none";  // as its latest frame tells
    PlacedLevels levels;         // over its latest tick's frames with a voice
  };

  bool on(const hostproto::Connect& connect);
  bool on(const hostproto::Command& command);
  bool on(const hostproto::Talk& talk);
  bool on(const hostproto::Tick& tick);
  bool on(const hostproto::Listen& listen);
  bool on(const hostproto::Disconnect&);
  bool on(const hostproto::Quit&) { return false; }
  bool error(const std::string& text);

  // Plays every frame that starts before untilMs, the muted clients' not;
  // the output's level in dB when listening.
  float playUntil(std::int64_t untilMs, const std::set<ClientId>& muted);
  void voiceFrame(ClientId client, Spurt& spurt, float* samples);
  void playWave(WaveHandle handle, const std::string& path);

  ClientId clientId_;
  std::string nickname_;
  const tools::PluginEntries26& plugin_;
  ProtocolOutput& out_;
  CaptureReport capture_{out_};
  FakeHost host_;
  VoiceFrames frames_;
  bool connected_ = false;  // main thread only

  // Main thread only.
  std::map<ClientId, Spurt> talking_;
  std::map<ClientId, std::string> nicknames_;
  std::int64_t framesPlayed_ = 0;  // 10-ms frames since the start
  std::size_t trappedReported_ = 0;
  bool listening_ = false;
  audio::WavWriter wav_;
  std::map<ClientId, std::vector<float>> voiceOf_;  // at 48 kHz
  std::vector<float> pending_;                      // output at 48 kHz not yet written, interleaved stereo
  double pendingAt_ = 0.0;                          // where the next written sample falls in pending_

  // Guards what follows: plugin threads play, place and close waves, mute
  // and unmute clients.
  std::mutex mutex_;
  std::map<WaveHandle, Wave> waves_;
  std::map<std::string, std::shared_ptr<const Sides>> waveFiles_;
  std::set<ClientId> muted_;
};

}  // namespace vesk::sim
