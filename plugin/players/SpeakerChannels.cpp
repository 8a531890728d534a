#include "plugin/players/SpeakerChannels.h"

#include "plugin/core/LogFile.h"
#include "plugin/players/PlayerRegistry.h"
#include "plugin/voice/ChannelClientMap.h"
#include "plugin/voice/DistanceRolloff.h"

namespace vesk {

void onSpeakerChannelCreated(ClientId clientId, FMOD::Channel* channel) {
  // Without an engine of ours, every channel stays the voice client's.
  if (!channel || !audioEngineBound()) return;
  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  Player* player = registry.find(clientId);
  if (!player) return;
  std::lock_guard<Player> playerGuard(*player);

  channel->setVolume(0.0f);
  {
    std::lock_guard<std::mutex> mapGuard(channelClientLock());
    channelClientMap()[channel] = clientId;
  }
  FMOD::System* system = nullptr;
  if (channel->getSystemObject(&system) == FMOD_OK && system) system->set3DRolloffCallback(&distanceRolloff);
  player->setChannel(channel);
  channel->setCallback(&Vesk_BlockFmodEndChannel);
}

FMOD_RESULT VESK_ENGINE_CALL Vesk_BlockFmodEndChannel(FMOD_CHANNEL* handle, int, void*, void*) {
  FMOD::Channel* channel = FMOD::Channel::fromHandle(handle);
  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  for (Player* player : registry.inIdOrder()) {
    std::lock_guard<Player> playerGuard(*player);
    if (player->getChannel() == channel) {
      logAt(kLogChannelNull, "Setting player[%d] channel NULL", player->getClientId());
      player->setChannel(nullptr);
      break;
    }
  }
  std::lock_guard<std::mutex> mapGuard(channelClientLock());
  channelClientMap().erase(channel);
  return FMOD_OK;
}

}  // namespace vesk
