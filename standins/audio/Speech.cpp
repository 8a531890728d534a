/*
 * Produces a speaker's line as mono samples at the mix rate, trying a named recording first, then
 * the espeak program, then a synthetic signal. The synthetic signal is an impulse train at a
 * speaker-dependent pitch, fed through two resonators that are retuned each sample to the current
 * syllable's vowel formants. Each syllable is shaped by a half-sine envelope, and the whole result
 * is scaled to a peak of 0.5. The resonators are never cleared, so their ringing carries across
 * syllable boundaries.
 */
#include "standins/audio/Speech.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "standins/audio/AudioFile.h"
#include "standins/audioengine/Mixer.h"

namespace vesk::audio {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Filter coefficients and time steps are worked out at the mixer's rate, the rate the output is
// played at.
constexpr double kRate = sim::kMixRate;

// espeak-ng voice variants and pitches, so that speakers sound apart.
const char* const kEspeakVoices[] = {"en+m3", "en+f3", "en-us+m1", "en+f2", "en+m7", "en-us+f4"};

// A two-pole resonator at a formant's frequency and bandwidth.
class Resonator {
 public:
  void tune(double frequency, double bandwidth) {
    // The pole radius shrinks as the bandwidth grows, so wider formants decay faster; an 80 Hz
    // bandwidth gives r of about 0.994.
    double r = std::exp(-kPi * bandwidth / kRate);
    a1_ = 2.0 * r * std::cos(2.0 * kPi * frequency / kRate);
    a2_ = -r * r;
    // A gain of 1 - r scales the input down as the resonance sharpens, keeping the filters from
    // blowing up for narrow bandwidths.
    gain_ = 1.0 - r;
  }
  double filter(double in) {
    // Two-pole recursion: out = gain·in + a1·out[n-1] + a2·out[n-2].
    double out = gain_ * in + a1_ * y1_ + a2_ * y2_;
    y2_ = y1_;
    y1_ = out;
    return out;
  }

 private:
  double a1_ = 0, a2_ = 0, gain_ = 0, y1_ = 0, y2_ = 0;
};

struct Vowel {
  double first, second;  // formant frequencies in Hz
};
// Each pair is a vowel's first and second formant; syllables step through the six in turn.
const Vowel kVowels[] = {{730, 1090}, {270, 2290}, {530, 1840}, {570, 840}, {300, 870}, {660, 1720}};

}  // namespace

std::vector<float> generatedSpeech(int speakerIndex, double seconds) {
  // A negative duration gives an empty signal.
  const auto frames = static_cast<std::size_t>(std::max(seconds, 0.0) * kRate);
  std::vector<float> out(frames, 0.0f);
  // Four base pitches in turn: index 0 gives 95 Hz, 1 gives 135, 2 gives 175, 3 gives 215, and
  // index 4 gives 95 again.
  const double basePitch = 95.0 + 40.0 * (speakerIndex % 4);  // Hz
  constexpr double kSyllable = 0.19, kGap = 0.04, kWordGap = 0.14;
  Resonator first, second;
  double phase = 0.0, syllableStart = 0.0;
  // Starting the syllable count at the speaker index offsets the vowel sequence, so speakers start
  // on different vowels.
  int syllable = speakerIndex;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // A syllable's place in its word, 0 to 2, counted from the speaker's first syllable; after the
    // third comes the longer word gap.
    const int inWord = (syllable - speakerIndex) % 3;
    const double pause = inWord == 2 ? kWordGap : kGap;
    // A syllable slot lasts 0.19 s of voice plus its pause: 0.23 s, or 0.33 s after a word's last
    // syllable.
    if (t - syllableStart >= kSyllable + pause) {
      syllableStart = t;
      ++syllable;
    }
    const double into = t - syllableStart;
    const Vowel& vowel = kVowels[static_cast<std::size_t>(syllable) % std::size(kVowels)];
    first.tune(vowel.first, 80.0);
    second.tune(vowel.second, 120.0);
    // Pitch falls a little over each syllable, as it does in speech.
    const double pitch = basePitch * (1.08 - 0.16 * std::min(into / kSyllable, 1.0));
    // Pitch runs from 1.08 to 0.92 times the base over the voiced part and stays at 0.92 during
    // the pause.
    phase += pitch / kRate;
    double pulse = 0.0;
    // The phase accumulator emits one unit pulse per pitch period; at 95 Hz that is about every
    // 464 samples.
    if (phase >= 1.0) {
      phase -= 1.0;
      pulse = 1.0;
    }
    // The half-sine rises from zero and returns to it at the syllable's end, and stays silent
    // through the pause.
    const double envelope = into < kSyllable ? std::sin(kPi * into / kSyllable) : 0.0;
    const double voiced = first.filter(pulse) * 1.0 + second.filter(pulse) * 0.6;
    out[i] = static_cast<float>(voiced * envelope);
  }
  float peak = 0.0f;
  for (float sample : out) peak = std::max(peak, std::fabs(sample));
  if (peak > 0.0f) {
    // Scales the loudest sample to 0.5; an all-zero or empty signal is left as it is.
    for (float& sample : out) sample *= 0.5f / peak;
  }
  return out;
}

bool speakerVoice(const VoiceRequest& request, Speech* speech, std::string* error) {
  // A named recording wins, and failing to read it is the only failure this function reports.
  if (!request.wavFile.empty()) {
    if (!readMono(request.wavFile, &speech->samples, error)) return false;
    speech->source = request.wavFile;
    return true;
  }
  const std::size_t voices = std::size(kEspeakVoices);
  // A negative speaker index is treated as 0.
  const auto index = static_cast<std::size_t>(std::max(request.speakerIndex, 0));
  // Pitch stays in 30 to 74: index 1 gives 47, index 3 gives 81 % 45 = 36, so 66.
  const int pitch = 30 + static_cast<int>((index * 17) % 45);
  if (speakWithEspeak(request.espeakProgram, request.line, kEspeakVoices[index % voices], pitch, &speech->samples)) {
    speech->source = "espeak-ng";
    return true;
  }
  // About as long as the line takes to say: a word's syllables and pauses.
  const double seconds = std::max(1.0, 0.075 * static_cast<double>(request.line.size()));
  // The length allowed is 0.075 s per character of the line, at least 1 s: 40 characters give 3 s.
  speech->samples = generatedSpeech(request.speakerIndex, seconds);
  speech->source = "generated speech-like signal (" + request.espeakProgram + " not available)";
  return true;
}

}  // namespace vesk::audio
