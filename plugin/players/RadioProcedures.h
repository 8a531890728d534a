#pragma once

// The game's procedures about the local user's radios. They run on the game
// link's listen thread; each returns 1 when handled and 0 when refused.

#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk {

// "setCurrentFrequencies": the frequencies the local radios receive. A new,
// different list replaces the stored one and every talking, transmitting
// speaker is re-decided; an empty list, or one while the own client id is
// unknown, changes nothing.
int rpc_setCurrentFrequencies(MessageServer* server, Message* message);
// "setCurrentRadioList": the local radios in push-to-talk order, in groups
// of frequency, radio code, radio id and radio value; a group with
// frequency or code 0 ends the list.
int rpc_setCurrentRadioList(MessageServer* server, Message* message);
// "radioUpdate": the radio the local user transmits on (frequency, code, id,
// value), told to other users' plugins. An empty id or "any" changes nothing.
int rpc_radioUpdate(MessageServer* server, Message* message);

}  // namespace vesk
