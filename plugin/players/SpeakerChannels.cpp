/*
 * Binds the voice channels the voice client creates to registry records and unbinds them when the
 * engine reports their end. onSpeakerChannelCreated silences a declared client's channel, maps it
 * for the distance curve, installs the rolloff and end callbacks, and stores it on the record
 * under the registry and record locks. The end callback only queues the channel.
 * unbindEndedChannels, run when the registry's lock is taken, matches each queued slot to a record
 * by audio system and channel index and clears that record's channel.
 */
#include "plugin/players/SpeakerChannels.h"

#include "plugin/core/LogFile.h"
#include "plugin/players/PlayerRegistry.h"
#include "plugin/voice/ChannelClientMap.h"
#include "plugin/voice/DistanceRolloff.h"
#include "plugin/voice/EngineHooks.h"

namespace vesk {

void onSpeakerChannelCreated(ConnectionHandle connection, ClientId clientId, FMOD::Channel* channel) {
  // Without an engine of ours, every channel stays the voice client's.
  if (!channel || !audioEngineBound()) return;
  PlayerRegistry& registry = playerRegistry();
  std::lock_guard<PlayerRegistry> guard(registry);
  Player* player = registry.find(clientId);
  // A client the game has not declared keeps its channel untouched.
  if (!player) return;
  std::lock_guard<Player> playerGuard(*player);

  // Silent until a talk spurt's decision gives it a volume.
  channel->setVolume(0.0f);
  bool mapped = false;
  {
    std::lock_guard<std::mutex> mapGuard(channelClientLock());
    mapped = channelClientMap().set(channel, clientId);
  }
  if (!mapped) {
    logError("Too many voice channels to follow: client %d's channel keeps the engine's own distance model", clientId);
  }
  admitEngineCallbacks();
  FMOD::System* system = nullptr;
  if (channel->getSystemObject(&system) == FMOD_OK && system) {
    if (FMOD_RESULT result = system->set3DRolloffCallback(&distanceRolloff)) logFmodError(result);
    noteRolloffInstalled(system, connection);
  }
  player->setChannel(channel);
  if (!player->getChannel()) {
    log("The audio engine did not tell where the voice channel of client %d plays: it stays silent until its next "
        "channel",
        clientId);
  }
  int index = -1;
  // The end is noted with system and index only when both are known, the pair unbindEndedChannels
  // matches records against.
  if (FMOD_RESULT result = channel->setCallback(&Vesk_BlockFmodEndChannel)) {
    logFmodError(result);
  } else if (system && channel->getIndex(&index) == FMOD_OK) {
    noteEndCallbackInstalled(channel, system, index);
  }
}

FMOD_RESULT VESK_ENGINE_CALL Vesk_BlockFmodEndChannel(FMOD_CHANNEL* handle, int type, void*, void*) {
  EngineCallbackScope running;
  // A voice that goes virtual, a sync point or occlusion leaves the channel
  // playing: only its end unbinds it.
  if (!running.admitted() || type != FMOD_CHANNEL_CALLBACKTYPE_END) return FMOD_OK;
  queueEndedChannel(FMOD::Channel::fromHandle(handle));
  return FMOD_OK;
}

void unbindEndedChannels(PlayerRegistry& registry) {
  std::vector<ChannelSlot> ended = takeEndedChannels();
  for (const ChannelSlot& slot : ended) {
    for (Player* player : registry.inIdOrder()) {
      std::lock_guard<Player> playerGuard(*player);
      // Both the audio system and the index must match; at most one record is unbound for each
      // ended slot.
      if (player->audioSystem == slot.system && player->channelIndex == static_cast<std::uint32_t>(slot.index)) {
        logAt(kLogChannelNull, "Setting player[%d] channel NULL", player->getClientId());
        player->setChannel(nullptr);
        break;
      }
    }
  }
}

}  // namespace vesk
