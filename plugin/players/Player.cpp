#include "plugin/players/Player.h"

namespace vesk {

Player::Player(ClientId id) : clientId(id) {
  // A new record starts from a client the host plays: the game may have
  // muted it before.
  const ClientId ids[] = {clientId, 0};
  host.unmuteClients(host.getCurrentConnection(), ids, nullptr);
}

Player::~Player() {
  // Waits for any thread inside the record. The guard ends with the body,
  // before the lock itself is destroyed.
  std::lock_guard<std::recursive_mutex> guard(lock_);

  // The radio effect and the channel binding are released here once
  // speakers have them.

  const ClientId ids[] = {clientId, 0};
  if (muteOnRemoval == 0) {
    host.unmuteClients(host.getCurrentConnection(), ids, nullptr);
  } else {
    host.muteClients(host.getCurrentConnection(), ids, nullptr);
  }
  const HostVector origin{0.0f, 0.0f, 0.0f};
  host.setClient3DPosition(host.getCurrentConnection(), clientId, &origin, nullptr);
}

void Player::setRadio(int newFrequency, int newRadioCode, const char* newRadioId, float newRadioValue) {
  frequency = newFrequency;
  radioCode = newRadioCode;
  radioValue = newRadioValue;
  if (newRadioId) {
    radioId = newRadioId;
  } else {
    radioId.reset();
  }
}

}  // namespace vesk
