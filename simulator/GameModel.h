#pragma once

// The game of every user, reduced to what the plugin needs from it: whom
// the listener's game lists, and for each listed speaker the position,
// volume and radio signal that the game computes for that listener. World
// positions come from the scenario's tracks (x east, y north, z up, in
// metres); the game sends them relative to the listener, who stands at the
// origin. Values the scenario gives for a listener and speaker replace the
// model's. docs/simulator.md, "Game model", describes the rules.

#include <string>
#include <vector>

#include "simulator/Scenario.h"

namespace vesk::multisim {

// What one listener's game sends about one speaker.
struct Hearing {
  Vec3 position;       // the speaker's voice, relative to the listener
  double directVolume = 0;
  Vec3 radioPosition;  // where the listener's own radio plays: at the listener
  double signal = 0;
  double radioVolume = 1.0;
};

class GameModel {
 public:
  explicit GameModel(const Scenario& scenario);

  Hearing hearing(int listener, int speaker, double t) const;
  // From now on the given values replace the model's for this pair.
  void override(int listener, int speaker, const Override& values);
  void setAlive(int user, bool alive);
  bool alive(int user) const { return alive_[static_cast<std::size_t>(user)]; }
  // A user who has just died is sent to no game any more, before the games
  // drop it from their player lists (setAlive): a plugin told of the death
  // takes no position of it.
  void stopPositions(int user) { positioned_[static_cast<std::size_t>(user)] = false; }

  // The parameters of the listener's "setPlayerList": every other living user.
  std::vector<std::string> playerList(int listener) const;
  // The listener's "update3DPositions" at t: a direct and a radio entry for
  // every listed speaker, split so that no text exceeds the link's limit.
  std::vector<std::vector<std::string>> positionMessages(int listener, double t) const;

 private:
  const Scenario& scenario_;
  std::vector<bool> alive_;
  std::vector<bool> positioned_;
  std::vector<Override> overrides_;  // listener * users + speaker
};

// A number as the game writes it: "%f".
std::string gameNumber(double value);

}  // namespace vesk::multisim
