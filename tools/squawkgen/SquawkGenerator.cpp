#include "tools/squawkgen/SquawkGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk::tools {

namespace {

constexpr int kSampleRate = 44100;
constexpr std::size_t kHeaderBytes = 44;
constexpr double kPi = 3.14159265358979323846;

void putLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string waveHeader(std::uint32_t dataBytes) {
  std::string header = "RIFF";
  putLittleEndian(header, 36 + dataBytes, 4);
  header += "WAVEfmt ";
  putLittleEndian(header, 16, 4);               // format chunk size
  putLittleEndian(header, 1, 2);                // PCM
  putLittleEndian(header, 1, 2);                // mono
  putLittleEndian(header, kSampleRate, 4);
  putLittleEndian(header, kSampleRate * 2, 4);  // bytes per second
  putLittleEndian(header, 2, 2);                // block alignment
  putLittleEndian(header, 16, 2);               // bits per sample
  header += "data";
  putLittleEndian(header, dataBytes, 4);
  return header;
}

// A small linear congruential generator: fixed seed, fixed sequence.
class Noise {
 public:
  double next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
  }

 private:
  std::uint32_t state_ = 0x5eed1234u;
};

// One second-order section of a band-pass filter (RBJ cookbook form).
class BandPass {
 public:
  BandPass(double centre, double q) {
    double w = 2.0 * kPi * centre / kSampleRate;
    double alpha = std::sin(w) / (2.0 * q);
    double a0 = 1.0 + alpha;
    b0_ = alpha / a0;
    b2_ = -alpha / a0;
    a1_ = -2.0 * std::cos(w) / a0;
    a2_ = (1.0 - alpha) / a0;
  }
  double filter(double in) {
    double out = b0_ * in + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = in;
    y2_ = y1_;
    y1_ = out;
    return out;
  }

 private:
  double b0_, b2_, a1_, a2_;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

}  // namespace

std::string makeSquawk(std::size_t fileBytes, bool keyOn) {
  // Both files hold a whole number of samples; the header takes 44 bytes.
  const std::size_t samples = (fileBytes - kHeaderBytes) / 2;
  const double seconds = static_cast<double>(samples) / kSampleRate;
  const double clickAt = keyOn ? 0.004 : seconds - 0.012;

  Noise noise;
  BandPass voiceBand(1400.0, 0.9);
  std::vector<double> wave(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    double t = static_cast<double>(i) / kSampleRate;
    // The squelch swells in over 15 ms and fades over the last 40 ms.
    double envelope = std::min({1.0, t / 0.015, (seconds - t) / 0.040});
    double hiss = voiceBand.filter(noise.next()) * 0.55 * envelope;
    // The click: a 2.5 kHz blip of 8 ms with a sharp attack.
    double sinceClick = t - clickAt;
    double click = sinceClick >= 0.0 && sinceClick < 0.008
                       ? std::sin(2.0 * kPi * 2500.0 * sinceClick) * std::exp(-sinceClick / 0.002) * 0.8
                       : 0.0;
    wave[i] = std::clamp(hiss + click, -1.0, 1.0);
  }

  std::string file = waveHeader(static_cast<std::uint32_t>(samples * 2));
  for (double sample : wave) {
    auto value = static_cast<std::int16_t>(std::lround(sample * 32767.0));
    putLittleEndian(file, static_cast<std::uint16_t>(value), 2);
  }
  return file;
}

}  // namespace vesk::tools
