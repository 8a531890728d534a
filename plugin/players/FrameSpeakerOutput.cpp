/*
 * Turns each speaker decision into a SpeakerRoute published under the client's id in routes_,
 * without touching an audio engine. apply fills gain, position and radio levels. silence,
 * endSpurt, declared and released publish routes with no hearing, a spurt end, or Untouched.
 */
#include <cmath>

#include "plugin/players/SpeakerOutput.h"
#include "plugin/voice/DistanceRolloff.h"

namespace vesk {

namespace {

// A record's position is kept in the engine's axes (x, up, ahead); the
// voice path takes it as the game sent it (x right, y ahead, z up).
RelativePosition relative(const HostVector& engineAxes) { return {engineAxes.x, engineAxes.z, engineAxes.y}; }

float distanceOf(const HostVector& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

SpeakerRoute routeOf(Hearing hearing) {
  SpeakerRoute route;
  route.hearing = hearing;
  return route;
}

}  // namespace

// Returns true only for radio, which tells updateSpeaker to play the start squawk.
bool FrameSpeakerOutput::apply(Player& speaker, Hearing hearing, Player* local) {
  SpeakerRoute route = routeOf(hearing);
  if (hearing == Hearing::Direct) {
    // Direct gain folds the direct volume in: a rolloff of 0.5 and a directVolume of 0.8 give 0.4.
    // Radio gain is distance only, with signal and radio volume carried separately.
    route.gain = distanceGain(distanceOf(speaker.position)) * speaker.directVolume;
    route.position = relative(speaker.position);
  } else if (hearing == Hearing::Radio) {
    route.gain = distanceGain(distanceOf(speaker.radioPosition));
    route.position = relative(speaker.radioPosition);
    route.signal = speaker.signalStrength;
    route.radioVolume = speaker.radioVolume;
    route.listenerDeaf = listenerDeaf(local);
  }
  routes_.publish(speaker.clientId, route);
  return hearing == Hearing::Radio;
}

void FrameSpeakerOutput::silence(Player& speaker) { routes_.publish(speaker.clientId, routeOf(Hearing::None)); }

void FrameSpeakerOutput::endSpurt(Player& speaker) {
  SpeakerRoute ended = routeOf(Hearing::None);
  ended.spurtEnded = true;
  routes_.publish(speaker.clientId, ended);
}

void FrameSpeakerOutput::declared(ClientId client) { routes_.publish(client, routeOf(Hearing::None)); }

// Untouched hands the voice back to the voice client.
void FrameSpeakerOutput::released(Player& speaker) { routes_.publish(speaker.clientId, routeOf(Hearing::Untouched)); }

void FrameSpeakerOutput::clientMuted(ClientId client, bool muted) { routes_.setMuted(client, muted); }

}  // namespace vesk
