#pragma once

// A message server: owns one transport to the game, dispatches every
// received message to the procedure registry and sends what handlers and
// other parts of the plugin give it. Procedure handlers, broadcastMessage
// and the plugin lifecycle know servers only through this interface.

#include <cstdint>

#include "plugin/gamelink/LockedList.h"

namespace vesk {

// Names one piece of state that the game is told about again and again (a
// speaker's talk state, say): of the messages sent under one key only the
// latest matters. Senders compose keys; servers only compare them.
using StateKey = std::uint32_t;

template <typename MessagePtr>
class IServer {
 public:
  IServer() = default;
  IServer(const IServer&) = delete;
  IServer& operator=(const IServer&) = delete;

  // Stops the server's threads and releases its transport (in the derived
  // destructor); destroys the messages still queued.
  virtual ~IServer() { destroyQueuedMessages(); }

  // Creates the transport and starts monitoring it; 1 = done, 0 = no
  // transport (logged).
  virtual int openMessageSource() = 0;
  // Releases the transport; 1 = done.
  virtual int closeMessageSource() = 0;
  // Takes the message over: queues it while a peer is connected, destroys
  // it otherwise. 1 = taken, -1 = no message given. Any thread.
  virtual int sendMessage(MessagePtr message) = 0;
  // As sendMessage, for a message that tells the latest state of key: a
  // server that drops messages for a peer that does not keep up keeps the
  // latest of each key instead and sends it once the peer reads again. A
  // server that never drops sends it as any other.
  virtual int sendState(MessagePtr message, StateKey key) {
    static_cast<void>(key);
    return sendMessage(message);
  }
  // A queued received message, or null for a server that dispatches every
  // message at once.
  virtual MessagePtr receiveMessage() = 0;
  // 1 while a peer is connected, else 0. Any thread.
  virtual int isConnected() = 0;
  // Starts the threads that read and write the transport; 1 = done, -1 = a
  // thread failed to start.
  virtual int startMonitorMessageSource() = 0;
  // Disconnects the peer, releases the transport and waits for the threads.
  virtual int stopMonitorMessageSource() = 0;

 protected:
  // Outgoing messages, owned by the queue until sent or dropped. Its lock
  // comes before any transport lock of the server.
  LockedList<MessagePtr> queue_;

  // Destroys every queued message and empties the queue; the caller holds
  // the queue's lock (or is the destructor).
  void destroyQueuedMessages() {
    for (MessagePtr message : queue_) delete message;
    queue_.clear();
  }
};

}  // namespace vesk
