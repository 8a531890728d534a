/*
 * PushToTalkManager runs a thread that decides from key states whether the local user transmits.
 * start registers it as the key states' change listener. Where that succeeds, keysChanged queues
 * each snapshot with its clock time, and the thread passes them one by one, plus passes that
 * settings changes request. Otherwise the thread reads the key states every millisecond. Each pass
 * (runCycle) sets mainKeyDown_ and radioKeyDown_ from the push-to-talk key and the radio key list,
 * and starts or stops talking when their combination changes. The rpc_ handlers change those keys
 * and request a pass.
 */
#include "plugin/pushtotalk/PushToTalkManager.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "plugin/core/LogFile.h"
#include "plugin/gamelink/Parameters.h"
#include "plugin/players/IDataManager.h"
#include "plugin/players/Player.h"
#include "plugin/voice/Squawks.h"

namespace vesk {

namespace {

// Only the left modifier keys are checked: a right Shift, Ctrl or Alt does not satisfy a radio
// key's modifiers.
constexpr std::uint8_t kLeftShift = 0x2A;
constexpr std::uint8_t kLeftCtrl = 0x1D;
constexpr std::uint8_t kLeftAlt = 0x38;
constexpr std::uint8_t kKeyDownBit = 0x80;
// How often key states that cannot announce their changes are looked at.
constexpr auto kUnannouncedKeysPause = std::chrono::milliseconds(1);
// snprintf truncates a longer transmission text to this size.
constexpr std::size_t kTxInfoCapacity = 4096;

std::atomic<PushToTalkManager*> gManager{nullptr};

// Opens (false) or closes (true) the voice client's capture. False when the
// host refused the change; a refused flush is only logged.
bool setInputDeactivated(bool deactivated, const char* toggleError, const char* flushError) {
  const ConnectionHandle connection = voiceClient().currentConnection();
  if (HostError error = voiceClient().setOwnPropertyAsInt(connection, kClientInputDeactivated, deactivated ? 1 : 0)) {
    logHostError(toggleError, error);
    return false;
  }
  if (HostError error = voiceClient().applyOwnPropertyChanges(voiceClient().currentConnection())) {
    logHostError(flushError, error);
  }
  return true;
}

// The local user's own squawk, heard only by a living, hearing user with a
// named radio. Takes the local player's lock, then the sound library's.
void playOwnSquawk(Player& local, const char* name) {
  std::lock_guard<Player> guard(local);
  const bool namedRadio = local.radioId && local.radioId->size() > 4;
  if (namedRadio && !local.deaf && local.alive) {
    HostVector at = local.getRadioPosition();
    playSquawk(name, {at.x, at.y, at.z});
  }
}

// A snapshot as key states, for a pass on an announced change.
class SnapshotKeys final : public KeyStates {
 public:
  std::uint8_t keyState(std::uint8_t key) const override { return keys[key]; }
  KeySnapshot keys{};
};

}  // namespace

PushToTalkManager::PushToTalkManager(KeyStates& keys, KeyChangeClock clock) : keys_(keys), clock_(std::move(clock)) {}

PushToTalkManager::~PushToTalkManager() { stop(); }

void PushToTalkManager::start(MessageServer*) {
  // Joins any thread from an earlier start and clears its listener, so only one thread runs.
  stop();
  {
    std::lock_guard<std::mutex> guard(wakeLock_);
    // Reset under wakeLock_, because keysChanged and requestPass touch these from other threads.
    stopRequested_ = false;
    passRequested_ = false;
    changedKeys_.clear();
  }
  mainKeyDown_ = 0;
  radioKeyDown_ = 0;
  // Registered before the thread starts, so the thread sees which of its two loops to run.
  keysAnnounced_ = keys_.setChangeListener(this);
  try {
    pttThread_ = std::thread([this] { pushToTalkLoop(); });
  } catch (const std::system_error& error) {
    // With no thread to drain the queue, the listener is removed again.
    keys_.setChangeListener(nullptr);
    log("CreateThread() failed, [%08x]", static_cast<unsigned>(error.code().value()));
  }
}

void PushToTalkManager::stop() {
  {
    std::lock_guard<std::mutex> guard(wakeLock_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  if (!pttThread_.joinable()) return;
  pttThread_.join();
  // After this returns keysChanged is no longer called, so no snapshot queues while no thread
  // runs.
  keys_.setChangeListener(nullptr);
}

void PushToTalkManager::setPushToTalkKey(int key) {
  pushToTalkKey_.store(key);
  requestPass();
}

void PushToTalkManager::requestPass() {
  {
    std::lock_guard<std::mutex> guard(wakeLock_);
    passRequested_ = true;
  }
  wake_.notify_all();
}

void PushToTalkManager::keysChanged(const KeySnapshot& keys) {
  {
    std::lock_guard<std::mutex> guard(wakeLock_);
    // The queue holds at most kQueuedKeyChanges snapshots; when it is full the oldest is dropped.
    // This runs on the keyboard reader's thread, which waits for it.
    if (changedKeys_.size() == kQueuedKeyChanges) changedKeys_.pop_front();
    changedKeys_.push_back({keys, clock_()});
  }
  wake_.notify_all();
}

// Called with wakeLock_ held and a non-empty queue. Stale entries are dropped, but the last one is
// always kept. Example: with three queued entries whose first two are older than kStaleKeyChange,
// two are popped and the third is returned.
KeySnapshot PushToTalkManager::nextKeyChange() {
  const auto staleBefore = clock_() - kStaleKeyChange;
  while (changedKeys_.size() > 1 && changedKeys_.front().at < staleBefore) changedKeys_.pop_front();
  KeySnapshot keys = changedKeys_.front().keys;
  changedKeys_.pop_front();
  return keys;
}

void PushToTalkManager::pushToTalkLoop() {
  if (!keysAnnounced_) {
    std::unique_lock<std::mutex> lock(wakeLock_);
    while (!stopRequested_) {
      lock.unlock();
      // The pass runs without the lock, so keysChanged and requestPass are not held up by it.
      runCycle(keys_);
      lock.lock();
      wake_.wait_for(lock, kUnannouncedKeysPause, [this] { return stopRequested_; });
    }
    return;
  }

  // The keys as they are when the thread starts, then every announced
  // change; a pass for settings runs on the last keys passed, so that the
  // passes see the keys in the order they changed.
  SnapshotKeys current;
  // The starting keys come from the reader's current states, because changes before registration
  // were not queued.
  for (unsigned key = 0; key < kKeyCount; ++key) current.keys[key] = keys_.keyState(static_cast<std::uint8_t>(key));
  std::unique_lock<std::mutex> lock(wakeLock_);
  while (!stopRequested_) {
    lock.unlock();
    runCycle(current);
    lock.lock();
    // A wake for a pass request alone leaves current unchanged, so the settings are applied to the
    // last keys passed.
    wake_.wait(lock, [this] { return stopRequested_ || passRequested_ || !changedKeys_.empty(); });
    passRequested_ = false;  // the next pass reads the settings as they are now
    // One change per pass: each queued snapshot gets its own pass, in order.
    if (!changedKeys_.empty()) current.keys = nextKeyChange();
  }
}

void PushToTalkManager::runCycle(const KeyStates& keys) {
  // Only the low byte of a configured key code is used as the key index.
  auto down = [&keys](int key) { return (keys.keyState(static_cast<std::uint8_t>(key & 0xFF)) & kKeyDownBit) != 0; };
  const int mainKey = pushToTalkKey_.load();
  // With no main key set (0 or kNoKey), mainKeyDown_ keeps its last value.
  if (mainKey != 0 && mainKey != kNoKey) mainKeyDown_ = down(mainKey) ? 1 : 0;

  {
    std::lock_guard<LockedList<RadioKey>> keysGuard(radioKeys_);
    std::size_t radio = 0;
    // radio counts list entries, so the n-th key maps to the local player's n-th radio.
    for (auto entry = radioKeys_.begin(); entry != radioKeys_.end(); ++entry, ++radio) {
      const RadioKey key = *entry;
      if (key.key == kNoKey) continue;
      // A missing modifier skips the entry without touching radioKeyDown_.
      if ((key.modifiers & kModifierShift) && !down(kLeftShift)) continue;
      if ((key.modifiers & kModifierAlt) && !down(kLeftAlt)) continue;
      if ((key.modifiers & kModifierCtrl) && !down(kLeftCtrl)) continue;
      if (!down(key.key)) {
        radioKeyDown_ = 0;
        continue;
      }
      IDataManager* manager = dataManager();
      // Without a data manager the scan stops, and radioKeyDown_ keeps its value.
      if (!manager) break;
      Player& local = *manager->getLocalPlayer();
      std::lock_guard<Player> localGuard(local);
      // A key for a radio the local player lacks counts as up.
      if (radio >= local.radios.size()) {
        radioKeyDown_ = 0;
        continue;
      }
      radioKeyDown_ = 1;
      // The radio is selected, and the game told, only when a transmission begins on a radio key.
      // A radio key pressed while the main key is down, or while already talking, selects nothing.
      if (!talkingActive_ && !mainKeyDown_) {
        // A new transmission on this key's radio: the game hears which.
        const ClientState selected = local.radios[radio];
        char txInfo[kTxInfoCapacity];
        std::snprintf(txInfo, sizeof txInfo, "%d,%d,%s,%f", selected.frequency, selected.radioCode,
                      selected.radioIdText() ? selected.radioIdText() : "(null)", selected.radioValue);
        if (auto message = Message::createNewMessage("setTxInfo", {txInfo})) broadcastMessage(std::move(message));
        local.setRadio(selected.frequency, selected.radioCode, selected.radioIdText(), selected.radioValue);
      }
      break;
    }
  }

  if (talkingActive_) {
    if (!mainKeyDown_ && !radioKeyDown_) stopTalking();
  } else if (mainKeyDown_ || radioKeyDown_) {
    startTalking();
  }
  // This is set from the keys even when startTalking returned early; stopTalking then finds
  // local.talking unset and does nothing.
  talkingActive_ = mainKeyDown_ || radioKeyDown_ ? 1 : 0;
}

void PushToTalkManager::startTalking() {
  IDataManager* manager = dataManager();
  if (!manager) return;
  Player& local = *manager->getLocalPlayer();
  {
    std::lock_guard<Player> guard(local);
    if (local.frequency == 0) return;  // no radio selected
  }
  manager->startRadioTransmission();

  char* vad = nullptr;
  // With voice activation on, capture is left to the host and is not toggled here. On a non-zero
  // result it counts as off.
  if (voiceClient().preProcessorConfigValue(voiceClient().currentConnection(), "vad", &vad) == 0) {
    voiceActivation_ = vad && std::strcmp(vad, "true") == 0 ? 1 : 0;
    voiceClient().freeMemory(vad);
  } else {
    voiceActivation_ = 0;
  }
  // If capture could not be opened, no squawk plays, although the transmission has already
  // started.
  if (!voiceActivation_ && !setInputDeactivated(false, "Error toggling push-to-talk: %s\n",
                                                "Error flushing after toggling push-to-talk: %s\n")) {
    return;
  }
  playOwnSquawk(local, kSquawkOn);
}

void PushToTalkManager::stopTalking() {
  IDataManager* manager = dataManager();
  if (!manager) return;
  Player& local = *manager->getLocalPlayer();
  {
    std::lock_guard<Player> guard(local);
    if (!local.talking) return;  // no transmission was started
  }
  // The squawk and stopRadioTransmission follow only a successful capture change, or voice
  // activation.
  if (!voiceActivation_ && !setInputDeactivated(true, "Error toggling push-to-talk: %s\n",
                                                "Error flushing after toggling push-to-talk: %s\n")) {
    return;
  }
  playOwnSquawk(local, kSquawkOff);
  manager->stopRadioTransmission();
}

void setPushToTalkManager(PushToTalkManager* manager) { gManager.store(manager); }

PushToTalkManager* pushToTalkManager() { return gManager.load(); }

int rpc_setPushToTalkKey(MessageServer*, Message* message) {
  // With no parameter the result is 0 and nothing changes; without a manager it is 1.
  if (message->getParameterCount() == 0) return 0;
  PushToTalkManager* manager = pushToTalkManager();
  if (!manager) return 1;
  const char* key = message->getParameter(0);
  if (!key) return refuseMissingParameter();
  manager->setPushToTalkKey(parameterInt(key));
  return 1;
}

namespace {

// Replaces the radio keys under the list's lock; a group with a missing
// parameter is refused, the groups before it stay.
int replaceRadioKeys(LockedList<RadioKey>& keys, Message* message) {
  std::lock_guard<LockedList<RadioKey>> guard(keys);
  // The list is cleared first, so a refused message keeps only the groups before the faulty one.
  keys.clear();
  // Each group of four parameters is the key, then the shift, ctrl and alt flags; eight parameters
  // make two radio keys.
  for (unsigned i = 0; i < message->getParameterCount(); i += 4) {
    for (unsigned field = 0; field < 4; ++field) {
      if (!message->getParameter(i + field)) return refuseMissingParameter();
    }
    const bool shift = parameterInt(message->getParameter(i + 1)) != 0;
    const bool ctrl = parameterInt(message->getParameter(i + 2)) != 0;
    const bool alt = parameterInt(message->getParameter(i + 3)) != 0;
    keys.append({parameterInt(message->getParameter(i)),
                 (shift ? kModifierShift : 0) | (ctrl ? kModifierCtrl : 0) | (alt ? kModifierAlt : 0)});
  }
  return 1;
}

}  // namespace

int rpc_setMultiPushToTalkKeyInfo(MessageServer*, Message* message) {
  PushToTalkManager* manager = pushToTalkManager();
  if (!manager) return 1;
  const int result = replaceRadioKeys(manager->radioKeys(), message);
  // A pass is requested even after a refusal, so the groups that were kept take effect.
  manager->requestPass();
  return result;
}

}  // namespace vesk
