#pragma once

// The control protocol between the multi-user simulator's coordinator and
// each user's host process (vesk_simhost). One JSON object per line: the
// coordinator writes to the host's standard input, the host answers on its
// standard output. Every object has a "type" naming the message; the other
// keys are the fields of the message's struct below, under the same names.
//
// Time is the scenario's: the host never decides what time it is. It handles
// its input one message at a time, in order, each to the end (every plugin
// entry point it calls has returned) before it reads the next; a tick is
// answered with a state once everything before it is done. What the plugin
// does on threads of its own (a send, the capture) goes out as it happens,
// and always before the state of a later tick.
//
// Both sides include this header; encode and decode are its only parsers.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::hostproto {

using ClientId = std::uint16_t;

// A position in the game's units; JSON [x, y, z].
struct Vec3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  bool operator==(const Vec3&) const = default;
};

struct ChannelClient {
  ClientId id = 0;
  std::string nickname;
  bool operator==(const ChannelClient&) const = default;
};

// ---- coordinator -> host

// The voice client connects. The host answers the own id and nickname (from
// its command line), the others' nicknames and the channel's clients (one
// channel holds everyone) from clients, then reports status 4. The own
// client may be listed or not. voiceActivation: the capture setting "vad"
// reads "true", so the plugin leaves the capture to the voice client.
struct Connect {
  std::vector<ChannelClient> clients;
  bool voiceActivation = false;
};

// A plugin command another user's plugin sent reaches this plugin
// (ts3plugin_onPluginCommandEvent). from names the sender for the record:
// the entry point does not carry it.
struct Command {
  ClientId from = 0;
  std::string text;
};

// The voice client reports a client talking (on) or silent (off). For a
// remote client each talk spurt plays on an engine channel of its own: at
// on the host starts one in its engine and hands it to the plugin
// (ts3plugin_onFMODChannelCreatedEvent) before the talk status; at off the
// talk status comes first, then the channel ends (the plugin's end callback
// runs). For the own client only the talk status is reported.
struct Talk {
  ClientId client = 0;
  bool on = false;
};

// Scenario time timeMs (milliseconds) is reached: the host answers with the
// State for it. A listening host then mixes its output from timeMs on to
// untilMs (the next tick's time) as its engine stands now, so that what
// the listener hears from t to the next tick is what the state at t says:
// whatever happens at the next tick comes after that audio.
struct Tick {
  std::int64_t timeMs = 0;
  std::int64_t untilMs = 0;
};

// The listener's ears: from now on, at each tick the host mixes its
// engine's output up to the tick's time and appends it to wavPath (44.1 kHz
// 16-bit stereo). A remote client's talk spurt plays that client's voice
// file (mono at 44.1 kHz) from its start, again after a short pause while
// the spurt lasts; a client without one is silent.
struct Voice {
  ClientId client = 0;
  std::string file;
};
struct Listen {
  std::string wavPath;
  std::vector<Voice> voices;
};

// The voice client disconnects: the remote channels end, then status 0.
struct Disconnect {};

// The voice client quits: disconnect if connected, shut the plugin down,
// unload it and the engine, exit 0.
struct Quit {};

using ToHost = std::variant<Connect, Command, Talk, Tick, Listen, Disconnect, Quit>;

// ---- host -> coordinator

// The plugin is loaded and initialised; the host reads its input from now on.
struct Ready {
  ClientId clientId = 0;
  std::string nickname;
  int pid = 0;
};

// The plugin sent a plugin command (slot 172). targetMode 0 is the sender's
// channel; targets is the plugin's target list (empty when it gave none).
struct Send {
  int targetMode = 0;
  std::vector<ClientId> targets;
  std::string text;
};

// The own capture opened or closed: the plugin applied (slot 69) a change of
// the own "input deactivated" property (slot 67). Reported on changes only;
// the capture starts closed.
struct Capture {
  bool open = false;
};

// One remote speaker's engine channel in this listener's engine, read from
// the engine (not from the plugin):
//   heard     heardAs() of the fields below.
//   muted     the voice client does not play the client: the plugin muted it.
//   volume    the channel's volume as the plugin set it.
//   position  the channel's 3D position, set through slot 40; the listener
//             is at the origin (the game sends relative positions).
//   distance  from the listener; gain is the plugin's rolloff callback's
//             answer for it (1 without a callback).
//   effect    the radio chain's voice unit is on; distortion is its level
//             and oscillator the volume of the chain's oscillator channel
//             as heard (0 while its unit is bypassed; both 0 when off).
// A host of today's voice client (vesk_simhost --api 26) has no engine: it
// plays each speaker's voice frames through the plugin's voice events and
// reads how the plugin had the speaker heard from what comes back
// (standins/voiceclient/VoiceFrames.h). Its speakers say frames: heard is
// read from the frames; volume is 1 and gain the level of the placed frame
// beside the voice's; left and right each channel's; effect is on while the
// radio is heard; position, distance, distortion and oscillator are 0, as
// the plugin keeps them to itself.
struct Speaker {
  ClientId client = 0;
  std::string heard;
  float volume = 0.0f;
  bool paused = false;
  Vec3 position;
  float distance = 0.0f;
  float gain = 0.0f;
  bool effect = false;
  float distortion = 0.0f;
  float oscillator = 0.0f;
  bool muted = false;
  bool frames = false;
  float left = 0.0f;
  float right = 0.0f;
};

// How the listener hears the speaker, from the engine's state alone: "none"
// while the voice client mutes the speaker or the channel is paused or
// silent at its distance; "radio" while the radio chain distorts the voice;
// "direct" otherwise. A chain that is on with its distortion at 0 leaves the
// voice as it is: a deaf listener's plugin puts the chain on but never
// levels it.
inline const char* heardAs(const Speaker& speaker) {
  if (speaker.muted || speaker.paused || speaker.volume * speaker.gain <= 0.0f) return "none";
  if (speaker.effect && speaker.distortion > 0.0f) return "radio";
  return "direct";
}

// A squawk in this listener's engine: sound "SQUAWK_ON" or "SQUAWK_OFF",
// started since the last tick and/or still playing, at its 3D position.
struct Squawk {
  std::string sound;
  bool started = false;
  bool playing = false;
  Vec3 position;
};

// This process's CPU time (user and system) and peak resident memory so far;
// the coordinator takes differences between ticks.
struct Usage {
  double cpuMs = 0.0;
  long maxRssKb = 0;
};

// The answer to a tick: the listener's speakers (those with a live channel,
// by client id) and squawks at timeMs.
struct State {
  std::int64_t timeMs = 0;
  std::vector<Speaker> speakers;
  std::vector<Squawk> squawks;
  Usage usage;
  // The listener's output from timeMs to the tick's untilMs, RMS in dB of
  // full scale (-120 for silence, or when the host does not listen).
  float level = -120.0f;
};

// A line the host could not act on, or a fault of its own; the host goes on.
struct Error {
  std::string text;
};

using FromHost = std::variant<Ready, Send, Capture, State, Error>;

// ---- JSON

inline void to_json(nlohmann::json& j, const Vec3& v) { j = nlohmann::json::array({v.x, v.y, v.z}); }
inline void from_json(const nlohmann::json& j, Vec3& v) {
  v = {j.at(0).get<float>(), j.at(1).get<float>(), j.at(2).get<float>()};
}
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ChannelClient, id, nickname)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Connect, clients, voiceActivation)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Command, from, text)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Talk, client, on)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Tick, timeMs, untilMs)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Voice, client, file)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Listen, wavPath, voices)
inline void to_json(nlohmann::json& j, const Disconnect&) { j = nlohmann::json::object(); }
inline void from_json(const nlohmann::json&, Disconnect&) {}
inline void to_json(nlohmann::json& j, const Quit&) { j = nlohmann::json::object(); }
inline void from_json(const nlohmann::json&, Quit&) {}
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Ready, clientId, nickname, pid)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Send, targetMode, targets, text)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Capture, open)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Speaker, client, heard, volume, paused, position, distance, gain, effect,
                                   distortion, oscillator, muted, frames, left, right)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Squawk, sound, started, playing, position)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Usage, cpuMs, maxRssKb)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(State, timeMs, speakers, squawks, usage, level)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Error, text)

// The "type" of each message.
inline const char* typeName(const Connect&) { return "connect"; }
inline const char* typeName(const Command&) { return "command"; }
inline const char* typeName(const Talk&) { return "talk"; }
inline const char* typeName(const Tick&) { return "tick"; }
inline const char* typeName(const Listen&) { return "listen"; }
inline const char* typeName(const Disconnect&) { return "disconnect"; }
inline const char* typeName(const Quit&) { return "quit"; }
inline const char* typeName(const Ready&) { return "ready"; }
inline const char* typeName(const Send&) { return "send"; }
inline const char* typeName(const Capture&) { return "capture"; }
inline const char* typeName(const State&) { return "state"; }
inline const char* typeName(const Error&) { return "error"; }

namespace detail {

template <typename Variant>
std::string encode(const Variant& message) {
  return std::visit(
      [](const auto& alternative) {
        nlohmann::json j = alternative;
        j["type"] = typeName(alternative);
        // Texts that are not UTF-8 (the plugin's commands are bytes) are
        // carried with the bad bytes replaced rather than refused.
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      },
      message);
}

template <typename Variant, std::size_t Index = 0>
bool decodeAs(const nlohmann::json& j, const std::string& type, Variant* message) {
  if constexpr (Index == std::variant_size_v<Variant>) {
    return false;
  } else {
    using Alternative = std::variant_alternative_t<Index, Variant>;
    if (type == typeName(Alternative{})) {
      *message = j.get<Alternative>();
      return true;
    }
    return decodeAs<Variant, Index + 1>(j, type, message);
  }
}

template <typename Variant>
bool decode(std::string_view line, Variant* message, std::string* error) {
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  auto type = j.find("type");
  if (type == j.end() || !type->is_string()) {
    *error = "no \"type\"";
    return false;
  }
  try {
    if (decodeAs(j, type->get<std::string>(), message)) return true;
    *error = "unknown type \"" + type->get<std::string>() + "\"";
  } catch (const nlohmann::json::exception& fault) {
    *error = "bad \"" + type->get<std::string>() + "\": " + fault.what();
  }
  return false;
}

}  // namespace detail

// One line of text, without its line feed.
inline std::string encode(const ToHost& message) { return detail::encode(message); }
inline std::string encode(const FromHost& message) { return detail::encode(message); }

// Reads one line; false, with the reason in error, when it is not JSON, has
// no known type, or lacks a field or has one of the wrong type.
inline bool decode(std::string_view line, ToHost* message, std::string* error) {
  return detail::decode(line, message, error);
}
inline bool decode(std::string_view line, FromHost* message, std::string* error) {
  return detail::decode(line, message, error);
}

}  // namespace vesk::hostproto
