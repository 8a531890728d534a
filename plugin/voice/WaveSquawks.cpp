#include "plugin/voice/WaveSquawks.h"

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

bool holds(const fs::path& file, const WaveResource& wave) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.size() == wave.size && std::memcmp(bytes.data(), wave.data, wave.size) == 0;
}

// The resource as a file in folder, written beside and renamed into place
// so that no client ever plays half a file; its UTF-8 path, or empty
// (logged).
std::string writeSound(const fs::path& folder, const char* fileName, int resource) {
  const WaveResource wave = findWaveResource(resource);
  if (!wave.data) {
    logError("The plugin module has no WAVE resource %d (%s)", resource, fileName);
    return {};
  }
  const fs::path file = folder / fileName;
  if (holds(file, wave)) return toUtf8(file);
  std::error_code error;
  fs::create_directories(folder, error);
  const fs::path partial = folder / (std::string(fileName) + ".part");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(wave.data, static_cast<std::streamsize>(wave.size));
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

void WaveSquawks::play(const char* name, const HostVector& at) {
  const std::string& file = fileOf(name);
  if (file.empty() || playbackGone_) return;
  closeSounding();
  WaveHandle handle = 0;
  if (HostError error = voiceClient().playWaveFile(connection_, file.c_str(), &handle)) {
    logHostError("The voice client did not play a squawk: %s", error);
    return;
  }
  sounding_ = handle;
  voiceClient().setWavePosition(connection_, handle, &at);
}

void WaveSquawks::playbackShutDown(ConnectionHandle connection) {
  if (connection != connection_) return;
  playbackGone_ = true;
  sounding_.reset();
}

}  // namespace vesk
