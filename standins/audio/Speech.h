#pragma once

// Speakers' voices for the simulator: what each speaker says, as mono
// samples at 44100 Hz.

#include <string>
#include <vector>

namespace vesk::audio {

struct VoiceRequest {
  std::string line;       // what the speaker says
  std::string wavFile;    // a recording to use instead, when not empty
  int speakerIndex = 0;   // picks the speaker's voice and pitch
  std::string espeakProgram = "espeak-ng";
};

struct Speech {
  std::vector<float> samples;  // mono, 44100 Hz
  std::string source;          // how it was made, for the run's summary
};

// The WAV file when named, else the line spoken by espeak-ng in a voice of
// the speaker's own, else (espeak-ng missing or failing) a generated
// speech-like signal about as long as the line would take. False, with the
// reason in error, only when a named file cannot be read.
bool speakerVoice(const VoiceRequest& request, Speech* speech, std::string* error);

// Voiced pulses at the speaker's pitch through two formants that move from
// vowel to vowel, in syllables with rising and falling envelopes and short
// pauses between words. The same speaker index gives the same signal.
std::vector<float> generatedSpeech(int speakerIndex, double seconds);

// Runs the espeak program to speak line into samples (mono, 44100 Hz) with
// the given voice and pitch. False when the program is missing or fails.
bool speakWithEspeak(const std::string& program, const std::string& line, const std::string& voice, int pitch,
                     std::vector<float>* samples);

}  // namespace vesk::audio
