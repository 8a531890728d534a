/*
 * Keeps the table of procedure names and their handlers, routes each parsed message to the first
 * handler registered under its name, and holds the plugin's message servers in fixed slots. The
 * table and the slots have separate locks: lookups and listings take the table's lock, while
 * swapping a server and handing it a message take the slots' lock, so a server cannot be swapped
 * out while it is being handed a message.
 */
#include "plugin/gamelink/ProcedureRegistry.h"

#include <array>
#include <atomic>
#include <cstring>

namespace vesk {

namespace {

std::atomic<ProcedureRegistry*> gRegistry{nullptr};

// Guards the slots of the message servers; taken before a server's queue lock.
std::mutex gServersLock;
std::array<MessageServer*, kMessageServerSlots> gServers{};

// Hands the message to the first connected server through send; 0 (and the
// message destroyed) when none is connected.
template <typename Send>
int handToConnectedServer(std::unique_ptr<Message> message, Send send) {
  // Held across the send, so exchangeMessageServer waits until the hand-over ends before a server
  // can be taken out and destroyed.
  std::lock_guard<std::mutex> guard(gServersLock);
  for (MessageServer* server : gServers) {
    if (server && server->isConnected()) {
      // Released before the call: the server owns the message from here, whatever send does with
      // it.
      send(*server, message.release());
      return 1;  // the message belongs to that server now
    }
  }
  // The unique_ptr still owns the message here and destroys it on return.
  return 0;
}

constexpr const char* kClientExchangeProcedures[] = {"tsTalkingUpdate", "tsRadioUpdate", "tsAliveUpdate",
                                                     "tsVersion"};

bool isClientExchangeProcedure(const char* name) {
  for (const char* procedure : kClientExchangeProcedures) {
    if (std::strcmp(name, procedure) == 0) return true;
  }
  return false;
}

}  // namespace

void ProcedureRegistry::addProcedure(std::unique_ptr<ProcedureEntry> entry) {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.push_back(std::move(entry));
}

ProcedureEntry* ProcedureRegistry::getProcedure(const char* name) {
  std::lock_guard<std::mutex> guard(lock_);
  // A linear scan in insertion order, so of duplicate names the first one added wins.
  for (const auto& entry : entries_) {
    if (entry->procedureName == name) return entry.get();
  }
  return nullptr;
}

int ProcedureRegistry::callProcedure(ProcedureEntry* entry, MessageServer* server, Message* message) {
  if (!entry->handler) return 0;
  return entry->handler(server, message);
}

int ProcedureRegistry::dispatchMessage(MessageServer* server, Message* message) {
  if (!message || !message->getProcedureName() || !message->getData()) return 0;
  // A message without a server only reaches the names in kClientExchangeProcedures.
  if (!server && !isClientExchangeProcedure(message->getProcedureName())) return 0;
  ProcedureEntry* entry = getProcedure(message->getProcedureName());
  if (!entry) return 0;
  return callProcedure(entry, server, message);
}

std::vector<std::string> ProcedureRegistry::procedureNames() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> names;
  for (const auto& entry : entries_) names.push_back(entry->procedureName);
  return names;
}

void setProcedureRegistry(ProcedureRegistry* registry) { gRegistry.store(registry); }

ProcedureRegistry* procedureRegistry() { return gRegistry.load(); }

int dispatchMessage(MessageServer* server, Message* message) {
  ProcedureRegistry* registry = gRegistry.load();
  return registry ? registry->dispatchMessage(server, message) : 0;
}

std::unique_ptr<MessageServer> exchangeMessageServer(std::size_t slot, std::unique_ptr<MessageServer> server) {
  std::lock_guard<std::mutex> guard(gServersLock);
  // The slot must be below kMessageServerSlots; the previous server, possibly null, passes to the
  // caller as a unique_ptr.
  std::unique_ptr<MessageServer> previous(gServers[slot]);
  gServers[slot] = server.release();
  return previous;
}

int broadcastMessage(std::unique_ptr<Message> message) {
  return handToConnectedServer(std::move(message),
                               [](MessageServer& server, Message* owned) { server.sendMessage(owned); });
}

int broadcastState(std::unique_ptr<Message> message, StateKey key) {
  return handToConnectedServer(std::move(message),
                               [key](MessageServer& server, Message* owned) { server.sendState(owned, key); });
}

}  // namespace vesk
