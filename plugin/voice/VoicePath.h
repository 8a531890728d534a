#pragma once

// The plugin's own voice path, for a voice client that hands the plugin each
// speaker's voice frames instead of an audio engine. Per speaker it does
// itself what the engine does otherwise: silence, direct speech at the
// distance curve's gain and the speaker's place, or the radio effect chain;
// the decisions come from the route table (SpeakerRoutes).
//
// The client calls two events per speaker and frame (10 ms, 480 samples, in
// practice), on its audio thread:
//  - processPlaybackVoice: the speaker's decoded voice, 16-bit at 48 kHz,
//    before the client places it. The frame's route is settled here: the
//    route read from the table, unless the speaker is muted (none), or his
//    talk spurt ended less than kSpurtEndHold of his samples ago (the route
//    he was last heard with). Radio speakers get the chain here (voice and
//    noise, in place, so that the client's own placement carries them too);
//    silenced speakers get silence; the frame is kept for the next event.
//  - processPostProcessVoice: the same speaker as the client placed it, one
//    channel per output speaker. Overwritten with the kept frame placed by
//    our rules (VoicePlacement.h), so that the client's own 3D sound never
//    acts on top of ours, and the fill mask says which channels sound. The
//    kept frame is exact where the placed one is not: the client's own 3D
//    may have attenuated or panned it. Without a kept frame of that length
//    (no playback event came first, or it was longer than kFrameCapacity)
//    the mean of the channels the client filled stands in for it.
// Nothing jumps at a frame's start: each frame moves from the route the
// speaker's previous frame ended on to its own, gains and place ramped
// across the frame, new radio levels too (the chain's drive and volume),
// and a change between direct, radio and none faded out and in within it. A speaker whose route is Untouched is
// left to the client in both events; from or to the client's own sound the
// change is at the frame's start, the client's rendering not being ours.
//
// Threads: both events on one audio thread at a time; they take no lock,
// allocate nothing, do no I/O and call no host. routes() is the publishing
// side, for any other thread. The constructor and destructor run off the
// audio thread, while no event runs.
//
// Memory, all allocated and zeroed by the constructor (so that the audio
// thread never touches a page first): the route table (2 MiB), kSpeakerSlots
// speakers' state of 3 kFrameCapacity floats each (2.2 MiB) and a byte per
// client id (64 KiB). A speaker's state is taken when his first heard frame
// comes; with every slot in use, the one whose last frame is oldest is
// taken over (its noise and filter memory start anew).

#include <cstdint>
#include <memory>

#include "plugin/voice/RadioVoiceEffect.h"
#include "plugin/voice/SpeakerRoutes.h"

namespace vesk {

class VoicePath {
 public:
  static constexpr int kSpeakerSlots = 64;
  static constexpr int kFrameCapacity = 2880;  // 60 ms at 48 kHz, the longest voice codec frame

  VoicePath();
  ~VoicePath();
  VoicePath(const VoicePath&) = delete;
  VoicePath& operator=(const VoicePath&) = delete;

  SpeakerRoutes& routes() { return routes_; }

  // sampleCount frames of channels interleaved samples (mono in practice),
  // edited in place. Anything empty or null leaves the frame as it is.
  void processPlaybackVoice(std::uint16_t client, short* samples, int sampleCount, int channels);
  // sampleCount frames of channels interleaved output channels; speakers
  // gives each channel's speaker bit (null: channel i is speaker 1 << i).
  // Sets fillMask to the channels that sound (bit i for channel i): none
  // for a speaker not heard. A null fillMask leaves the frame to the client.
  void processPostProcessVoice(std::uint16_t client, short* samples, int sampleCount, int channels,
                               const unsigned* speakers, unsigned* fillMask);

 private:
  struct Speaker;
  struct Heard;
  struct Layout;

  SpeakerRoute settle(std::uint16_t client, Speaker* speaker, int sampleCount);
  SpeakerRoute previousOf(std::uint16_t client, const Speaker* speaker) const;
  Speaker* speakerOf(std::uint16_t client);
  Speaker& claimSpeaker(std::uint16_t client);
  void noteUnslotted(std::uint16_t client, Hearing hearing);

  SpeakerRoutes routes_;
  std::unique_ptr<Speaker[]> speakers_;
  std::unique_ptr<std::uint8_t[]> slotOf_;  // per client id: its speaker slot, or what its last frame was
  std::unique_ptr<float[]> scratch_;        // kFrameCapacity samples for a frame that was not kept
  std::uint64_t frames_ = 0;                // playback events so far: the age of each slot
};

}  // namespace vesk
