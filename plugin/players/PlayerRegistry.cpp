#include "plugin/players/PlayerRegistry.h"

#include <vector>

#include "plugin/players/SpeakerChannels.h"
#include "plugin/players/SpeakerOutput.h"

namespace vesk {

void PlayerRegistry::lock() {
  lock_.lock();
  // Only the process-wide registry holds the records the engine's channels
  // are bound to.
  if (++depth_ == 1 && this == &playerRegistry()) unbindEndedChannels(*this);
}

void PlayerRegistry::unlock() {
  --depth_;
  lock_.unlock();
}

Player* PlayerRegistry::find(ClientId id) {
  auto found = players_.find(id);
  return found == players_.end() ? nullptr : found->second.get();
}

void PlayerRegistry::addOrMark(ClientId id) {
  if (Player* player = find(id)) {
    std::lock_guard<Player> guard(*player);
    player->setGeneration(generation_);
    return;
  }
  auto player = std::make_unique<Player>(id);
  player->setGeneration(generation_);
  players_.emplace(id, std::move(player));
  speakerOutput().declared(id);
}

void PlayerRegistry::removeUnmarked() {
  std::vector<ClientId> unmarked;
  for (const auto& [id, player] : players_) {
    std::lock_guard<Player> guard(*player);
    if (player->getGeneration() != generation_) unmarked.push_back(id);
  }
  // A record's lock cannot be held while the record is destroyed, so it is
  // not kept from the walk: its destructor takes it again.
  for (ClientId id : unmarked) players_.erase(id);
  ++generation_;
}

void PlayerRegistry::erase(ClientId id) { players_.erase(id); }

void PlayerRegistry::clear() { players_.clear(); }

std::vector<Player*> PlayerRegistry::inIdOrder() const {
  std::vector<Player*> records;
  records.reserve(players_.size());
  for (const auto& [id, player] : players_) records.push_back(player.get());
  return records;
}

PlayerRegistry& playerRegistry() {
  static PlayerRegistry registry;
  return registry;
}

}  // namespace vesk
