/*
 * Supplies the mixer's building blocks: a reader for 16-bit PCM WAVE bytes, a linear resampler, a
 * buffer that keeps a fed voice by output frame, dispatch of a block to an effect unit,
 * equal-power panning into the stereo mix, and a worker thread that runs mixing jobs. VoiceFeed
 * keeps only samples from start_ on: feed writes into that range, and take reads a window and
 * drops everything before the window's end. MixingThread passes one job at a time to its thread
 * through job_ and done_ under mutex_, while callers_ makes later callers wait their turn.
 */
#include "standins/audioengine/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::sim {

namespace {

std::uint32_t littleEndian(const char* bytes, int count) {
  std::uint32_t value = 0;
  // Reads count bytes least significant first: the bytes 0x10 0x00 give 16.
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

std::vector<float> parseWave(const char* data, std::size_t length) {
  // Anything shorter than the RIFF header, or without both tags, yields no samples.
  if (!data || length < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return {};
  int channels = 0, rate = 0;
  // Chunks follow one another, each padded to an even size.
  for (std::size_t at = 12; at + 8 <= length;) {
    const char* chunk = data + at;
    const std::size_t size = littleEndian(chunk + 4, 4);
    // The body is clipped to the bytes present, so a truncated data chunk yields the whole frames
    // it does hold.
    const std::size_t body = std::min(size, length - at - 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && body >= 16) {
      // Format tag 1 and 16 bits per sample are required; any other format rejects the whole file.
      if (littleEndian(chunk + 8, 2) != 1 || littleEndian(chunk + 22, 2) != 16) return {};  // PCM 16-bit only
      channels = static_cast<int>(littleEndian(chunk + 10, 2));
      rate = static_cast<int>(littleEndian(chunk + 12, 4));
      // Only mono or stereo with a positive rate is accepted.
      if (channels < 1 || channels > 2 || rate <= 0) return {};
    } else if (std::memcmp(chunk, "data", 4) == 0 && channels > 0) {
      // A data chunk before any fmt chunk is skipped, because channels is still 0. Each frame is 2
      // bytes per channel: 4410 bytes of stereo give 1102 frames.
      const std::size_t frames = body / (2u * static_cast<unsigned>(channels));
      std::vector<float> samples(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) {
          auto value = static_cast<std::int16_t>(littleEndian(chunk + 8 + (i * channels + c) * 2, 2));
          // Scales 16-bit values to [-1, 1): -32768 maps to -1.0.
          sum += static_cast<float>(value) / 32768.0f;
        }
        // Stereo is averaged to mono, as in readMono.
        samples[i] = sum / static_cast<float>(channels);
      }
      // The first data chunk found after the format ends the parse.
      return resample(samples, rate, kMixRate);
    }
    // An odd-sized chunk is followed by one padding byte: a 7-byte chunk moves the position on by
    // 16.
    at += 8 + size + (size & 1);
  }
  return {};
}

std::vector<float> resample(const std::vector<float>& samples, int fromRate, int toRate) {
  // The input is returned unchanged when the rates match, when it is empty, or when either rate is
  // not positive.
  if (fromRate == toRate || samples.empty() || fromRate <= 0 || toRate <= 0) return samples;
  // The step is input samples per output sample: 22050 to 44100 gives 0.5, doubling the length;
  // 88200 to 44100 gives 2, halving it.
  const double step = static_cast<double>(fromRate) / toRate;
  const auto frames = static_cast<std::size_t>(static_cast<double>(samples.size()) / step);
  std::vector<float> converted(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double at = static_cast<double>(i) * step;
    const auto below = static_cast<std::size_t>(at);
    // The last sample pairs with itself, so the tail does not read past the end.
    const float next = below + 1 < samples.size() ? samples[below + 1] : samples[below];
    const auto fraction = static_cast<float>(at - static_cast<double>(below));
    // Straight-line blend: at 2.25 the output is samples[2] plus a quarter of the step to
    // samples[3].
    converted[i] = samples[below] + (next - samples[below]) * fraction;
  }
  return converted;
}

void VoiceFeed::feed(std::int64_t atFrame, const float* samples, std::size_t count) {
  if (count == 0) return;
  // The first feed into an empty buffer fixes the frame that index 0 stands for.
  if (samples_.empty()) start_ = atFrame;
  // Example: with start_ 100, feeding 10 samples at frame 95 keeps the last 5 at frames 100 to
  // 104.
  if (atFrame < start_) {  // before what is kept: only the part from start_ on counts
    const auto skipped = static_cast<std::size_t>(start_ - atFrame);
    if (skipped >= count) return;
    samples += skipped;
    count -= skipped;
    atFrame = start_;
  }
  const auto offset = static_cast<std::size_t>(atFrame - start_);
  // The buffer only grows and is zero-filled, so a gap between feeds plays as silence and a
  // shorter later feed overwrites only its own span.
  if (samples_.size() < offset + count) samples_.resize(offset + count, 0.0f);
  std::copy(samples, samples + count, samples_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void VoiceFeed::take(std::int64_t from, float* out, int count) {
  for (int i = 0; i < count; ++i) {
    // Frames outside the kept range read as silence.
    const std::int64_t at = from + i - start_;
    out[i] = at >= 0 && at < static_cast<std::int64_t>(samples_.size()) ? samples_[static_cast<std::size_t>(at)] : 0.0f;
  }
  // Drops everything up to the window's end, clamped to what is held; frames before start_ count
  // for nothing.
  const std::int64_t used = std::clamp<std::int64_t>(from + count - start_, 0, static_cast<std::int64_t>(samples_.size()));
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(used));
  start_ += used;
  // With nothing held, start_ moves to the next frame to be taken.
  if (samples_.empty()) start_ = from + count;
}

void UnitProcessor::process(UnitKind kind, float parameter0, float parameter1, float* block, int count) {
  switch (kind) {
    case UnitKind::Distortion: distort(parameter0, block, count); break;
    case UnitKind::Oscillator: oscillator.generate(parameter0, parameter1, block, count); break;
    case UnitKind::LowPass: lowPass.process(parameter0, block, count); break;
    case UnitKind::PassThrough: break;
  }
}

void panInto(const float* mono, float gain, const FMOD_VECTOR& relative, float* mix, std::vector<float>& left,
             std::vector<float>& right) {
  const double distance = std::sqrt(relative.x * relative.x + relative.y * relative.y + relative.z * relative.z);
  // Equal power: +x is the listener's right; straight ahead, behind, above
  // or at the listener's place is the centre.
  const double pan = distance > 0.0 ? relative.x / distance : 0.0;
  const PanPair sides = equalPowerPan(pan);
  // equalPowerPan's negative side is left and its positive side is right, matching +x as the
  // listener's right.
  const float leftGain = gain * sides.negative;
  const float rightGain = gain * sides.positive;
  // Oldest first: the history moves up by one block, the block goes last.
  for (std::vector<float>* side : {&left, &right}) {
    // The resize comes first, so a channel's empty history becomes kWaveFrames zeros before the
    // shift.
    side->resize(kWaveFrames);
    // Shifts the history left by one block, and the oldest kBlockFrames samples fall off the
    // front.
    std::copy(side->begin() + kBlockFrames, side->end(), side->begin());
  }
  // The newest block occupies the last kBlockFrames slots, which the shift has left free.
  const auto at = static_cast<std::size_t>(kWaveFrames - kBlockFrames);
  for (int i = 0; i < kBlockFrames; ++i) {
    left[at + static_cast<std::size_t>(i)] = mono[i] * leftGain;
    right[at + static_cast<std::size_t>(i)] = mono[i] * rightGain;
    // Even slots of the mix are left and odd slots are right; each channel adds to whatever is
    // already there.
    mix[2 * i] += left[at + static_cast<std::size_t>(i)];
    mix[2 * i + 1] += right[at + static_cast<std::size_t>(i)];
  }
}

void MixingThread::run(const std::function<void()>& job) {
  // callers_ serialises whole jobs, while mutex_ guards only the handshake with the thread.
  std::lock_guard<std::mutex> caller(callers_);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) {
    stopping_ = false;
    // The thread starts with the first job, and again after a stop.
    thread_ = std::thread([this] { loop(); });
  }
  // Only the job's address is stored; the job outlives its run because the caller waits below.
  job_ = &job;
  done_ = false;
  changed_.notify_all();
  // The wait releases mutex_, so the thread can take the job and set done_.
  changed_.wait(lock, [this] { return done_; });
}

void MixingThread::stop() {
  std::lock_guard<std::mutex> caller(callers_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    // With no thread there is nothing to stop, and stopping_ stays as it was.
    stopping_ = true;
  }
  changed_.notify_all();
  // join runs without mutex_, so the loop can reacquire it, see stopping_ and return.
  thread_.join();
}

void MixingThread::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Wakes for either a stop or a job.
    changed_.wait(lock, [this] { return stopping_ || job_; });
    // A job set together with a stop still runs before the thread ends.
    if (!job_) return;  // stopping, with no job waiting
    const std::function<void()>* job = job_;
    // mutex_ is released while the job runs, so the handshake state is not held across the job.
    lock.unlock();
    (*job)();
    lock.lock();
    // Clearing job_ before done_ keeps the next wake from rerunning the same job.
    job_ = nullptr;
    done_ = true;
    changed_.notify_all();
  }
}

}  // namespace vesk::sim
