#include "plugin/voice/WaveSquawks.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "plugin/core/LogFile.h"
#include "plugin/voice/WaveResource.h"

namespace vesk {

namespace {

constexpr std::size_t kSquawkFolderCapacity = 1000;
namespace fs = std::filesystem;

// The client's paths are UTF-8, also on Windows.
fs::path fromUtf8(const std::string& text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string toUtf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

bool holds(const fs::path& file, const std::string& wave) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes == wave;
}

std::uint32_t readLittle(const unsigned char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

void appendLittle(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The module's mono squawk (RIFF WAVE, 16-bit PCM) as the file the client
// plays: stereo, each side the sound at -3 dB (x sqrt(1/2)). That is how an
// engine plays a mono sound placed ahead of the listener (equal power), and
// so how a client with an engine plays our squawks; and a stereo file
// leaves a client without one no pan law of its own to apply, as it may to
// a mono file: its two sides are played as they are. Empty when the bytes
// are no such sound.
std::string centredStereo(const WaveResource& wave) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(wave.data);
  if (wave.size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return {};
  std::uint32_t rate = 0;
  bool mono16 = false;
  const unsigned char* samples = nullptr;
  std::uint32_t sampleBytes = 0;
  for (std::size_t at = 12; at + 8 <= wave.size;) {
    const std::uint32_t size = readLittle(bytes + at + 4, 4);
    const unsigned char* body = bytes + at + 8;
    if (size > wave.size - at - 8) return {};
    if (std::memcmp(bytes + at, "fmt ", 4) == 0 && size >= 16) {
      mono16 = readLittle(body, 2) == 1 && readLittle(body + 2, 2) == 1 && readLittle(body + 14, 2) == 16;
      rate = readLittle(body + 4, 4);
    } else if (std::memcmp(bytes + at, "data", 4) == 0) {
      samples = body;
      sampleBytes = size & ~1u;
    }
    at += 8 + size + (size & 1u);  // chunks are padded to even sizes
  }
  if (!mono16 || !samples || rate == 0) return {};

  constexpr float kCentre = 0.70710678f;
  std::string out = "RIFF";
  appendLittle(out, 36 + 2 * sampleBytes, 4);
  out += "WAVEfmt ";
  appendLittle(out, 16, 4);
  appendLittle(out, 1, 2);  // PCM
  appendLittle(out, 2, 2);  // channels
  appendLittle(out, rate, 4);
  appendLittle(out, rate * 4, 4);  // bytes a second
  appendLittle(out, 4, 2);         // bytes a frame
  appendLittle(out, 16, 2);
  out += "data";
  appendLittle(out, 2 * sampleBytes, 4);
  for (std::uint32_t i = 0; i < sampleBytes; i += 2) {
    const auto sample = static_cast<std::int16_t>(readLittle(samples + i, 2));
    const auto side = static_cast<std::uint16_t>(std::lround(sample * kCentre));
    appendLittle(out, side, 2);
    appendLittle(out, side, 2);
  }
  return out;
}

// The squawk's file in folder, written beside and renamed into place so
// that no client ever plays half a file; its UTF-8 path, or empty (logged).
std::string writeSound(const fs::path& folder, const char* fileName, int resource) {
  const WaveResource resourceWave = findWaveResource(resource);
  if (!resourceWave.data) {
    logError("The plugin module has no WAVE resource %d (%s)", resource, fileName);
    return {};
  }
  const std::string wave = centredStereo(resourceWave);
  if (wave.empty()) {
    logError("The plugin module's WAVE resource %d (%s) is no 16-bit mono sound", resource, fileName);
    return {};
  }
  const fs::path file = folder / fileName;
  if (holds(file, wave)) return toUtf8(file);
  std::error_code error;
  fs::create_directories(folder, error);
  const fs::path partial = folder / (std::string(fileName) + ".part");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(wave.data(), static_cast<std::streamsize>(wave.size()));
    if (!out.flush()) {
      log("The squawk %s could not be written to %s: it stays silent", fileName, toUtf8(partial).c_str());
      return {};
    }
  }
  fs::rename(partial, file, error);
  if (error) {
    log("The squawk %s could not be written to %s: it stays silent", fileName, toUtf8(file).c_str());
    return {};
  }
  return toUtf8(file);
}

}  // namespace

WaveSquawks::WaveSquawks(ConnectionHandle connection) : connection_(connection) {
  char configPath[kSquawkFolderCapacity] = {};
  voiceClient().configPath(configPath, kSquawkFolderCapacity);
  const fs::path folder = fromUtf8(configPath) / "vesk" / "sounds";
  onFile_ = writeSound(folder, "squawk_on.wav", kSquawkOnResource);
  offFile_ = writeSound(folder, "squawk_off.wav", kSquawkOffResource);
}

WaveSquawks::~WaveSquawks() { closeSounding(); }

const std::string& WaveSquawks::fileOf(const char* name) const {
  static const std::string none;
  if (std::strcmp(name, kSquawkOn) == 0) return onFile_;
  if (std::strcmp(name, kSquawkOff) == 0) return offFile_;
  return none;
}

void WaveSquawks::closeSounding() {
  // A squawk that has played to its end may be gone already: its refusal
  // says nothing worth a line.
  if (sounding_ && !playbackGone_) voiceClient().closeWaveFile(connection_, *sounding_);
  sounding_.reset();
}

void WaveSquawks::play(const char* name, const HostVector&) {
  const std::string& file = fileOf(name);
  if (file.empty() || playbackGone_) return;
  closeSounding();
  WaveHandle handle = 0;
  if (HostError error = voiceClient().playWaveFile(connection_, file.c_str(), &handle)) {
    logHostError("The voice client did not play a squawk: %s", error);
    return;
  }
  sounding_ = handle;
}

void WaveSquawks::playbackShutDown(ConnectionHandle connection) {
  if (connection != connection_) return;
  playbackGone_ = true;
  sounding_.reset();
}

}  // namespace vesk
