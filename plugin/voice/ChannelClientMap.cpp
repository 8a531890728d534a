#include "plugin/voice/ChannelClientMap.h"

namespace vesk {

std::mutex& channelClientLock() {
  static std::mutex lock;
  return lock;
}

std::map<FMOD::Channel*, ClientId>& channelClientMap() {
  static std::map<FMOD::Channel*, ClientId> map;
  return map;
}

}  // namespace vesk
