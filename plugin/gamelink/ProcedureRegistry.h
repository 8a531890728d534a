#pragma once

// Procedure name to handler, and the routing of every parsed message to its
// handler. Filled once at start-up and only read afterwards.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/gamelink/IServer.h"
#include "plugin/gamelink/Message.h"

namespace vesk {

using MessageServer = IServer<Message*>;

// A procedure handler: the server that delivered the message (null for
// plugin commands and the keep-alive watchdog) and the message. Returns 1
// when handled, 0 when refused. It answers the game with sendMessage on the
// given server.
using ProcedureHandler = int (*)(MessageServer* server, Message* message);

struct ProcedureEntry {
  std::string procedureName;
  ProcedureHandler handler;  // null: the procedure is known but does nothing
};

class ProcedureRegistry {
 public:
  // Appends the entry; duplicate names are accepted, the first one wins.
  void addProcedure(std::unique_ptr<ProcedureEntry> entry);
  // The first entry whose name equals name exactly, or null.
  ProcedureEntry* getProcedure(const char* name);
  // The handler's result, or 0 for an entry without handler. No lock is
  // held while the handler runs.
  static int callProcedure(ProcedureEntry* entry, MessageServer* server, Message* message);
  // Routes a message to its handler. Messages without a server (plugin
  // commands from other users) reach only the client-exchange procedures.
  // Unknown names return 0 silently.
  int dispatchMessage(MessageServer* server, Message* message);
  // Every registered name, in registration order: what the game link offers.
  std::vector<std::string> procedureNames();

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<ProcedureEntry>> entries_;
};

// The process-wide registry, set by ts3plugin_init and cleared by
// ts3plugin_shutdown after every message server has stopped.
void setProcedureRegistry(ProcedureRegistry* registry);
ProcedureRegistry* procedureRegistry();

// Dispatches through the process-wide registry; 0 when there is none.
int dispatchMessage(MessageServer* server, Message* message);

// The plugin's message servers. Only slot 0 is ever filled, with the pipe
// server of the current connection.
constexpr std::size_t kMessageServerSlots = 5;

// Puts a server into a slot and returns what was there, for the caller to
// destroy once the call returns. A server is never destroyed while
// broadcastMessage is handing it a message.
std::unique_ptr<MessageServer> exchangeMessageServer(std::size_t slot, std::unique_ptr<MessageServer> server);

// Hands the message to every connected server in slot order and returns how
// many took it; the message is destroyed when none does. Any thread.
int broadcastMessage(std::unique_ptr<Message> message);
// The same for a message that tells the latest state of key
// (IServer::sendState).
int broadcastState(std::unique_ptr<Message> message, StateKey key);

}  // namespace vesk
