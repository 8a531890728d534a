#include "plugin/voice/VoicePath.h"

#include <algorithm>

namespace vesk {

namespace {

constexpr std::uint8_t kNoSlot = 0xFF;
static_assert(VoicePath::kSpeakerSlots < kNoSlot);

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

struct VoicePath::Speaker {
  bool owned = false;
  std::uint16_t client = 0;
  std::uint64_t lastFrame = 0;
  SpeakerRoute route;  // of the latest playback frame; stands when a read of the table fails
  RadioVoiceEffect radio;
  // The latest playback frame, waiting for its post-process event.
  bool kept = false;
  bool keptNoise = false;
  int keptCount = 0;
  float voice[kFrameCapacity];
  float noise[kFrameCapacity];
};

// How a route is heard: a listener deaf to radio hears a radio speaker
// directly, and a radio chain whose levels are silent is no sound at all.
struct VoicePath::Heard {
  Hearing hearing;
  RadioLevels levels;

  explicit Heard(const SpeakerRoute& route) : hearing(route.hearing) {
    if (hearing != Hearing::Radio) return;
    if (route.listenerDeaf) {
      hearing = Hearing::Direct;
      return;
    }
    levels = radioLevels(route.signal, route.radioVolume, false);
    if (levels.silent) hearing = Hearing::None;
  }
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
  return slot == kNoSlot ? nullptr : &speakers_[slot];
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
  if (speaker.owned) slotOf_[speaker.client] = kNoSlot;
  speaker.owned = true;
  speaker.client = client;
  speaker.route = SpeakerRoute{};
  speaker.radio = RadioVoiceEffect{};
  speaker.kept = false;
  slotOf_[client] = static_cast<std::uint8_t>(chosen);
  return speaker;
}

void VoicePath::processPlaybackVoice(std::uint16_t client, short* samples, int sampleCount, int channels) {
  if (!samples || sampleCount <= 0 || channels <= 0) return;
  Speaker* known = speakerOf(client);
  SpeakerRoute route = known ? known->route : SpeakerRoute{};
  routes_.read(client, route);
  const Heard heard(route);
  if (heard.hearing == Hearing::Untouched || heard.hearing == Hearing::None) {
    if (known) {
      known->route = route;
      known->kept = false;
    }
    if (heard.hearing == Hearing::None) std::fill_n(samples, static_cast<std::ptrdiff_t>(sampleCount) * channels, short{0});
    return;
  }

  Speaker& speaker = known ? *known : claimSpeaker(client);
  speaker.route = route;
  speaker.lastFrame = ++frames_;
  const bool radio = heard.hearing == Hearing::Radio;
  for (int done = 0; done < sampleCount; done += kFrameCapacity) {
    const int count = std::min(sampleCount - done, kFrameCapacity);
    short* frames = samples + static_cast<std::ptrdiff_t>(done) * channels;
    toMono(frames, count, channels, speaker.voice);
    if (!radio) continue;
    speaker.radio.process(heard.levels, speaker.voice, speaker.noise, count);
    for (int c = 0; c < channels; ++c) {
      for (int i = 0; i < count; ++i) {
        frames[static_cast<std::ptrdiff_t>(i) * channels + c] = toPcm16(speaker.voice[i] + speaker.noise[i]);
      }
    }
  }
  speaker.kept = sampleCount <= kFrameCapacity;
  speaker.keptNoise = radio;
  speaker.keptCount = sampleCount;
}

void VoicePath::processPostProcessVoice(std::uint16_t client, short* samples, int sampleCount, int channels,
                                        const unsigned* speakers, unsigned* fillMask) {
  if (!samples || sampleCount <= 0 || channels <= 0 || !fillMask) return;
  Speaker* known = speakerOf(client);
  const bool kept = known && known->kept && known->keptCount == sampleCount;
  SpeakerRoute route = known ? known->route : SpeakerRoute{};
  if (!kept) routes_.read(client, route);
  if (known) known->kept = false;
  const Heard heard(route);
  if (heard.hearing == Hearing::Untouched) return;
  if (heard.hearing == Hearing::None) {
    std::fill_n(samples, static_cast<std::ptrdiff_t>(sampleCount) * channels, short{0});
    *fillMask = 0;
    return;
  }

  const ChannelGains voiceGains = placementGains(route.gain, route.position, channels, speakers);
  if (kept) {
    const bool noise = known->keptNoise;
    // The chain's noise sounds at the listener's place, unattenuated.
    const ChannelGains noiseGains = noise ? placementGains(1.0f, RelativePosition{}, channels, speakers) : ChannelGains{};
    writePlaced(known->voice, voiceGains, noise ? known->noise : nullptr, noiseGains, samples, sampleCount, channels);
    *fillMask = voiceGains.fillMask | noiseGains.fillMask;
    return;
  }
  for (int done = 0; done < sampleCount; done += kFrameCapacity) {
    const int count = std::min(sampleCount - done, kFrameCapacity);
    short* frames = samples + static_cast<std::ptrdiff_t>(done) * channels;
    filledToMono(frames, count, channels, *fillMask, scratch_.get());
    writePlaced(scratch_.get(), voiceGains, nullptr, voiceGains, frames, count, channels);
  }
  *fillMask = voiceGains.fillMask;
}

}  // namespace vesk
