#include "plugin/voice/VoicePath.h"

#include <algorithm>

namespace vesk {

namespace {

// slotOf_ holds a client's speaker slot or, for a client without one, what
// his last frame was: his own (or none came yet), or silenced by us.
constexpr std::uint8_t kNoSlot = 0xFF;
constexpr std::uint8_t kSilencedNoSlot = 0xFE;
static_assert(VoicePath::kSpeakerSlots < kSilencedNoSlot);

SpeakerRoute silentRoute() {
  SpeakerRoute route;
  route.hearing = Hearing::None;
  return route;
}

// The same gain on each of the frame's channels (in place, the voice is not
// placed yet).
ChannelGains everywhere(float gain, int channels) {
  ChannelGains gains;
  for (int c = 0; c < std::min(channels, kMaxPlacedChannels); ++c) gains.gain[c] = gain;
  return gains;
}

// The mean of each frame's channels.
void toMono(const short* samples, int count, int channels, float* mono) {
  if (channels == 1) {  // the usual frame, in a loop of its own
    for (int i = 0; i < count; ++i) mono[i] = fromPcm16(samples[i]);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const short* frame = samples + static_cast<std::ptrdiff_t>(i) * channels;
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += fromPcm16(frame[c]);
    mono[i] = sum / static_cast<float>(channels);
  }
}

// The mean of the channels the client marked as filled, frame by frame.
void filledToMono(const short* samples, int count, int channels, unsigned filled, float* mono) {
  const int marked = std::min(channels, kMaxPlacedChannels);
  int used = 0;
  for (int c = 0; c < marked; ++c) used += (filled >> c) & 1u;
  for (int i = 0; i < count; ++i) {
    const short* frame = samples + static_cast<std::ptrdiff_t>(i) * channels;
    float sum = 0.0f;
    for (int c = 0; c < marked; ++c) {
      if ((filled >> c) & 1u) sum += fromPcm16(frame[c]);
    }
    mono[i] = used > 0 ? sum / static_cast<float>(used) : 0.0f;
  }
}

}  // namespace

// How a route sounds: a listener deaf to radio hears a radio speaker
// directly, and a radio chain whose levels are silent is no sound at all.
struct VoicePath::Heard {
  SpeakerRoute route;
  Hearing hearing;
  RadioLevels levels;

  explicit Heard(const SpeakerRoute& heard) : route(heard), hearing(heard.hearing) {
    if (hearing != Hearing::Radio) return;
    if (route.listenerDeaf) {
      hearing = Hearing::Direct;
      return;
    }
    levels = radioLevels(route.signal, route.radioVolume, false);
    if (levels.silent) hearing = Hearing::None;
  }

  bool sounds() const { return hearing == Hearing::Direct || hearing == Hearing::Radio; }
  // Whether both make the same sound of a voice (gains and place aside).
  bool soundsAlike(const Heard& other) const {
    if (hearing != other.hearing) return false;
    return hearing != Hearing::Radio || (levels.distortion == other.levels.distortion &&
                                         levels.voice == other.levels.voice && levels.noise == other.levels.noise);
  }
  // Whether both are placed alike: the same gains on every channel.
  bool placedAlike(const Heard& other) const {
    if (hearing != other.hearing) return false;
    if (!sounds()) return true;
    const RelativePosition &at = route.position, &there = other.route.position;
    return route.gain == other.route.gain && at.x == there.x && at.y == there.y && at.z == there.z &&
           (hearing != Hearing::Radio || levels.noise == other.levels.noise);
  }
  // This end's gains on the output's channels, the noise's at the
  // listener's place; no voice yet.
  RampEnd placed(int channels, const unsigned* speakers) const {
    RampEnd end;
    if (!sounds()) return end;
    end.voiceGains = placementGains(route.gain, route.position, channels, speakers);
    if (hearing == Hearing::Radio) end.noiseGains = placementGains(levels.noise, RelativePosition{}, channels, speakers);
    return end;
  }
};

// The output speakers of a placed frame, one bit for each channel.
struct VoicePath::Layout {
  int channels = 0;
  unsigned speakers[kMaxPlacedChannels] = {};

  Layout(int count, const unsigned* bits) : channels(std::min(count, kMaxPlacedChannels)) {
    for (int c = 0; c < channels; ++c) speakers[c] = bits ? bits[c] : 1u << c;
  }
  bool operator==(const Layout& other) const {
    return channels == other.channels && std::equal(speakers, speakers + channels, other.speakers);
  }
};

struct VoicePath::Speaker {
  bool owned = false;
  std::uint16_t client = 0;
  std::uint64_t lastFrame = 0;
  // The route the latest frame ended on (while a hold lasts, the route
  // held); it stands when a read of the table fails.
  SpeakerRoute route;
  int holdLeft = -1;  // samples the held route still sounds after the spurt ended; -1: no hold begun
  RadioVoiceEffect radio;
  // The latest playback frame's change of route, waiting for its
  // post-process event, and when kept its voice at either end (null:
  // silent there) and the chain's noise.
  bool pending = false;
  int pendingCount = 0;
  SpeakerRoute from, to;
  bool kept = false;
  const float* fromVoice = nullptr;
  const float* toVoice = nullptr;
  bool keptNoise = false;
  // The gains the latest placed frame ended on, the route's on that layout:
  // the next frame starts from them.
  bool placedKnown = false;
  SpeakerRoute placedRoute;
  Layout placedLayout{0, nullptr};
  RampEnd placedGains;
  float voiceA[kFrameCapacity];
  float voiceB[kFrameCapacity];
  float noise[kFrameCapacity];
};

VoicePath::VoicePath()
    : speakers_(std::make_unique<Speaker[]>(kSpeakerSlots)),
      slotOf_(std::make_unique<std::uint8_t[]>(SpeakerRoutes::kClients)),
      scratch_(std::make_unique<float[]>(kFrameCapacity)) {
  std::fill_n(slotOf_.get(), SpeakerRoutes::kClients, kNoSlot);
}

VoicePath::~VoicePath() = default;

VoicePath::Speaker* VoicePath::speakerOf(std::uint16_t client) {
  const std::uint8_t slot = slotOf_[client];
  return slot < kSpeakerSlots ? &speakers_[slot] : nullptr;
}

void VoicePath::noteUnslotted(std::uint16_t client, Hearing hearing) {
  slotOf_[client] = hearing == Hearing::None ? kSilencedNoSlot : kNoSlot;
}

// What the client's previous frame ended on.
SpeakerRoute VoicePath::previousOf(std::uint16_t client, const Speaker* speaker) const {
  if (speaker) return speaker->route;
  return slotOf_[client] == kSilencedNoSlot ? silentRoute() : SpeakerRoute{};
}

VoicePath::Speaker& VoicePath::claimSpeaker(std::uint16_t client) {
  int chosen = 0;
  for (int i = 0; i < kSpeakerSlots; ++i) {
    if (!speakers_[i].owned) {
      chosen = i;
      break;
    }
    if (speakers_[i].lastFrame < speakers_[chosen].lastFrame) chosen = i;
  }
  Speaker& speaker = speakers_[chosen];
  if (speaker.owned) noteUnslotted(speaker.client, Heard(speaker.route).hearing);
  speaker.owned = true;
  speaker.client = client;
  speaker.route = previousOf(client, nullptr);
  speaker.holdLeft = -1;
  speaker.radio = RadioVoiceEffect{};
  speaker.pending = false;
  speaker.kept = false;
  speaker.placedKnown = false;
  slotOf_[client] = static_cast<std::uint8_t>(chosen);
  return speaker;
}

SpeakerRoute VoicePath::settle(std::uint16_t client, Speaker* speaker, int sampleCount) {
  if (routes_.muted(client)) return silentRoute();
  SpeakerRoute route;
  // A route read half-made at every try: the one the speaker had stands.
  if (!routes_.read(client, route)) return previousOf(client, speaker);
  if (!route.spurtEnded) {
    if (speaker) speaker->holdLeft = -1;
    return route;
  }
  // The spurt ended: the route the speaker was last heard with holds for
  // his next kSpurtEndHold samples, then he falls silent.
  if (!speaker || !Heard(speaker->route).sounds() || speaker->holdLeft == 0) return silentRoute();
  if (speaker->holdLeft < 0) speaker->holdLeft = kSpurtEndHold;
  speaker->holdLeft = std::max(speaker->holdLeft - sampleCount, 0);
  return speaker->route;
}

void VoicePath::processPlaybackVoice(std::uint16_t client, short* samples, int sampleCount, int channels) {
  if (!samples || sampleCount <= 0 || channels <= 0) return;
  Speaker* known = speakerOf(client);
  const SpeakerRoute previous = previousOf(client, known);
  const SpeakerRoute route = settle(client, known, sampleCount);
  const Heard end(route);
  // From the client's own sound the change is at once: its rendering is not ours.
  const Heard start(previous.hearing == Hearing::Untouched ? route : previous);
  if (!start.sounds() && !end.sounds()) {
    if (known) {
      known->route = route;
      known->pending = true;
      known->pendingCount = sampleCount;
      known->from = start.route;
      known->to = route;
      known->kept = false;
    } else {
      noteUnslotted(client, end.hearing);
    }
    if (end.hearing == Hearing::None) std::fill_n(samples, static_cast<std::ptrdiff_t>(sampleCount) * channels, short{0});
    return;
  }

  Speaker& speaker = known ? *known : claimSpeaker(client);
  speaker.route = route;
  speaker.lastFrame = ++frames_;
  speaker.pending = true;
  speaker.pendingCount = sampleCount;
  speaker.from = start.route;
  speaker.to = route;
  speaker.kept = sampleCount <= kFrameCapacity;
  speaker.keptNoise = start.hearing == Hearing::Radio || end.hearing == Hearing::Radio;
  if (end.hearing == Hearing::Untouched) {
    speaker.kept = false;  // the client's again from this frame on
    return;
  }
  // The voice at each end: the frame itself for direct speech, through the
  // chain at that end's levels for radio (the frame in voiceA, voiceB for
  // a second rendering).
  float* const a = speaker.voiceA;
  float* const b = speaker.voiceB;
  for (int done = 0; done < sampleCount; done += kFrameCapacity) {
    const int count = std::min(sampleCount - done, kFrameCapacity);
    short* frames = samples + static_cast<std::ptrdiff_t>(done) * channels;
    toMono(frames, count, channels, a);
    const float* fromVoice = start.hearing == Hearing::Direct ? a : nullptr;
    const float* toVoice = end.hearing == Hearing::Direct ? a : nullptr;
    if (end.hearing == Hearing::Radio && start.hearing == Hearing::Radio && !start.soundsAlike(end)) {
      // New levels: the chain's own level and volume move across the frame.
      RadioVoiceEffect::voice(start.levels, end.levels, a, a, count, done, sampleCount);
      fromVoice = toVoice = a;
    } else if (end.hearing == Hearing::Radio) {
      RadioVoiceEffect::voice(end.levels, a, start.hearing == Hearing::Direct ? b : a, count);
      toVoice = start.hearing == Hearing::Direct ? b : a;
      if (start.hearing == Hearing::Radio) fromVoice = a;
    } else if (start.hearing == Hearing::Radio) {
      RadioVoiceEffect::voice(start.levels, a, end.hearing == Hearing::Direct ? b : a, count);
      fromVoice = end.hearing == Hearing::Direct ? b : a;
    }
    if (speaker.keptNoise) speaker.radio.noise(speaker.noise, count);
    speaker.fromVoice = fromVoice;
    speaker.toVoice = toVoice;
    // Direct speech all through stays as it came: the client's placement
    // of it is overwritten anyway.
    if (start.hearing == Hearing::Direct && end.hearing == Hearing::Direct) continue;
    RampEnd from, to;
    from.voice = fromVoice;
    from.voiceGains = everywhere(1.0f, channels);
    from.noiseGains = everywhere(start.hearing == Hearing::Radio ? start.levels.noise : 0.0f, channels);
    to.voice = toVoice;
    to.voiceGains = from.voiceGains;
    to.noiseGains = everywhere(end.hearing == Hearing::Radio ? end.levels.noise : 0.0f, channels);
    writeRamped(from, to, speaker.keptNoise ? speaker.noise : nullptr, frames, count, channels, done, sampleCount);
  }
}

void VoicePath::processPostProcessVoice(std::uint16_t client, short* samples, int sampleCount, int channels,
                                        const unsigned* speakers, unsigned* fillMask) {
  if (!samples || sampleCount <= 0 || channels <= 0 || !fillMask) return;
  Speaker* known = speakerOf(client);
  const bool pending = known && known->pending && known->pendingCount == sampleCount;
  const bool kept = pending && known->kept;
  SpeakerRoute previous, route;
  if (pending) {
    previous = known->from;
    route = known->to;
  } else {
    // No playback event for this frame: the change is settled here.
    previous = previousOf(client, known);
    route = settle(client, known, sampleCount);
  }
  if (known) known->pending = false;
  const Heard end(route);
  const Heard start(previous.hearing == Hearing::Untouched ? route : previous);
  if (!pending) {
    if (start.sounds() || end.sounds()) {
      Speaker& speaker = known ? *known : claimSpeaker(client);
      speaker.route = route;
      speaker.lastFrame = ++frames_;
      known = &speaker;
    } else if (known) {
      known->route = route;
    } else {
      noteUnslotted(client, end.hearing);
    }
  }
  if (end.hearing == Hearing::Untouched) return;
  if (!start.sounds() && !end.sounds()) {
    std::fill_n(samples, static_cast<std::ptrdiff_t>(sampleCount) * channels, short{0});
    *fillMask = 0;
    if (known) known->placedKnown = false;
    return;
  }

  // The gains at each end, each computed only when it differs from the
  // last frame's end (most frames: the same route all through).
  const Layout layout(channels, speakers);
  const bool fromLast = known->placedKnown && known->placedLayout == layout &&
                        start.placedAlike(Heard(known->placedRoute));
  RampEnd from = fromLast ? known->placedGains : start.placed(channels, speakers);
  RampEnd to = end.placedAlike(start) ? from : end.placed(channels, speakers);
  known->placedKnown = true;
  known->placedRoute = route;
  known->placedLayout = layout;
  known->placedGains = to;
  const unsigned sounding =
      from.voiceGains.fillMask | from.noiseGains.fillMask | to.voiceGains.fillMask | to.noiseGains.fillMask;
  if (kept) {
    from.voice = start.sounds() ? known->fromVoice : nullptr;
    to.voice = end.sounds() ? known->toVoice : nullptr;
    writeRamped(from, to, known->keptNoise ? known->noise : nullptr, samples, sampleCount, channels, 0, sampleCount);
    *fillMask = sounding;
    return;
  }
  // The chain, if any, is in what the client placed already.
  from.voice = start.sounds() ? scratch_.get() : nullptr;
  to.voice = end.sounds() ? scratch_.get() : nullptr;
  from.noiseGains = ChannelGains{};
  to.noiseGains = ChannelGains{};
  for (int done = 0; done < sampleCount; done += kFrameCapacity) {
    const int count = std::min(sampleCount - done, kFrameCapacity);
    short* frames = samples + static_cast<std::ptrdiff_t>(done) * channels;
    filledToMono(frames, count, channels, *fillMask, scratch_.get());
    writeRamped(from, to, nullptr, frames, count, channels, done, sampleCount);
  }
  *fillMask = from.voiceGains.fillMask | to.voiceGains.fillMask;
}

}  // namespace vesk
