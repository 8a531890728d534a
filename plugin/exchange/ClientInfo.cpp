/*
 * Builds the text of the information panel for a client, and keeps the versions that other users'
 * plugins announced in a map under a mutex of its own. describeClientState describes the local
 * player when the client is the own id, and otherwise describes the remote client. The remote
 * description reads the version map first, then the registry and the speaker's record under their
 * locks. The text is handed to the host as a malloc'd copy.
 */
#include "plugin/exchange/ClientInfo.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "plugin/core/PluginIdentity.h"
#include "plugin/players/IDataManager.h"
#include "plugin/players/PlayerRegistry.h"

namespace vesk {

namespace {

struct Versions {
  std::mutex lock;
  std::map<ClientId, std::string> byClient;  // guarded by lock
};

// Made as the module loads, not at first use: a host or harness that shuts
// the plugin down at exit would otherwise find it destroyed first.
Versions gVersions;

Versions& versions() { return gVersions; }

std::string yesNo(bool value) { return value ? "yes" : "no"; }

std::string radioText(const ClientState& radio) {
  // A radio without an id reads like "a radio on 45".
  std::string text = radio.radioId ? *radio.radioId : std::string("a radio");
  return text + " on " + std::to_string(radio.frequency);
}

// The local user: every radio and frequency the game set.
std::string describeLocal(Player& local) {
  std::lock_guard<Player> guard(local);
  std::string text = std::string("VESK ") + kPluginVersion + " runs here\n";
  text += "Alive: " + yesNo(local.alive != 0) + "\n";
  std::string radios;
  // Entries are joined with ", "; an empty list shows "none" below.
  for (const ClientState& radio : local.radios) radios += (radios.empty() ? "" : ", ") + radioText(radio);
  text += "Radios: " + (radios.empty() ? std::string("none") : radios) + "\n";
  std::string frequencies;
  for (int frequency : local.frequencies) {
    frequencies += (frequencies.empty() ? "" : ", ") + std::to_string(frequency);
  }
  text += "Frequencies: " + (frequencies.empty() ? std::string("none") : frequencies) + "\n";
  text += "Talking on the radio: " + yesNo(local.isTransmitting()) + "\n";
  return text;
}

// Another user: what its plugin's commands told, for a client the game declared.
std::string describeRemote(ClientId client) {
  std::string text;
  {
    Versions& known = versions();
    std::lock_guard<std::mutex> guard(known.lock);
    auto found = known.byClient.find(client);
    text = found == known.byClient.end() ? std::string("VESK: no version announced by this client\n")
                                         : "VESK " + found->second + " runs here\n";
  }
  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  Player* speaker = registry.find(client);
  // A client that announced a version but is not in the registry still gets its version line.
  if (!speaker) return text + "Not in the game's player list\n";
  std::lock_guard<Player> speakerGuard(*speaker);
  text += "Alive: " + yesNo(speaker->alive != 0) + "\n";
  text += "Radio: " + (speaker->frequency != 0 ? radioText(*speaker) : std::string("none known")) + "\n";
  // Talking on the radio needs both that the speaker talks and that it transmits.
  text += "Talking on the radio: " + yesNo(speaker->talking != 0 && speaker->isTransmitting()) + "\n";
  return text;
}

}  // namespace

void noteRemoteVersion(ClientId client, int major, int minor, int patch) {
  Versions& known = versions();
  std::lock_guard<std::mutex> guard(known.lock);
  // A later announcement replaces the earlier one: 1, 0, 14 is kept as "1.0.14".
  known.byClient[client] = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

void forgetRemoteVersions() {
  Versions& known = versions();
  std::lock_guard<std::mutex> guard(known.lock);
  known.byClient.clear();
}

char* describeClientState(ClientId client) {
  IDataManager* manager = dataManager();
  if (!manager) return nullptr;
  const ClientId ownId = manager->getOwnClientId();
  // With an own id of 0, every client, even the local one, is described as remote.
  const std::string text =
      ownId != 0 && client == ownId ? describeLocal(*manager->getLocalPlayer()) : describeRemote(client);
  // The extra byte copies the terminating zero; a failed allocation returns null.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace vesk
