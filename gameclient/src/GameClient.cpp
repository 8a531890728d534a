// The client behind the C interface of vesk/gameclient.h.
//
// Locks, in order: sendLock or receiveLock (never both), then openLock,
// then stateLock, which is held only briefly and never across a system call
// that waits. The link in use is shared: a thread copies the pointer under
// stateLock and uses the link after releasing it, so that a link replaced
// meanwhile lives until its last user lets go.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "gameclient/src/Link.h"
#include "gameclient/src/Text.h"
#include <vesk/gameclient.h>

using vesk::gameclient::Link;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr int kDefaultPingIntervalMs = 5000;
constexpr int kDefaultReconnectIntervalMs = 500;
// The plugin drops a client after 10 silent seconds, counted in whole
// seconds: a ping must come well within them.
constexpr int kMaxPingIntervalMs = 9000;
constexpr auto kConnectRetryInterval = milliseconds(100);
// How long a new Unix socket link is watched for the busy plugin's hang-up.
constexpr auto kBusySettleTime = milliseconds(50);
// While polling, the client's thread looks for a lost link this often.
constexpr auto kLivenessInterval = milliseconds(1000);
constexpr char kPing[] = "ping:";

}  // namespace

struct vesk_gc_client {
  vesk_gc_options options{};
  vesk::gameclient::LinkAddress address;

  std::mutex stateLock;
  std::condition_variable stateChanged;  // a link came or went, an event queued, close
  std::shared_ptr<Link> link;            // null while down
  bool everConnected = false;
  bool closing = false;
  std::deque<vesk_gc_event_type> linkEvents;  // connected / disconnected, not yet delivered
  Clock::time_point nextPing;
  Clock::time_point nextAttempt;

  std::mutex openLock;     // one attempt to open at a time
  std::mutex sendLock;     // one text on its way at a time
  std::string sendBuffer;  // under sendLock
  std::mutex receiveLock;  // one polling reader at a time
  vesk::gameclient::ParsedText received;  // under receiveLock

  std::thread thread;

  // The link in use, or null.
  std::shared_ptr<Link> currentLink() {
    std::lock_guard<std::mutex> guard(stateLock);
    return link;
  }

  // One attempt to open the link; installs it unless one is up already.
  int open() {
    std::lock_guard<std::mutex> opening(openLock);
    if (currentLink()) return VESK_GC_OK;
    std::unique_ptr<Link> opened;
    unsigned systemError = 0;
    switch (vesk::gameclient::openLink(address, &opened, &systemError)) {
      case Link::Opened::Yes:
        break;
      case Link::Opened::NoPlugin:
        return VESK_GC_E_NO_PLUGIN;
      case Link::Opened::Busy:
        return VESK_GC_E_BUSY;
      case Link::Opened::Failed:
        return VESK_GC_E_SYSTEM;
      case Link::Opened::BridgeMissing:
        return VESK_GC_E_BRIDGE_MISSING;
      case Link::Opened::BridgeUnreadable:
        return VESK_GC_E_BRIDGE_UNREADABLE;
      case Link::Opened::BridgeStale:
        return VESK_GC_E_BRIDGE_STALE;
    }
    if (opened->hangsUpWithin(kBusySettleTime)) return VESK_GC_E_BUSY;

    std::lock_guard<std::mutex> guard(stateLock);
    if (closing) return VESK_GC_E_NOT_CONNECTED;
    link = std::move(opened);
    if (everConnected) linkEvents.push_back(VESK_GC_EVENT_CONNECTED);
    everConnected = true;
    nextPing = Clock::now() + milliseconds(options.ping_interval_ms);
    stateChanged.notify_all();
    return VESK_GC_OK;
  }

  // The link was found gone: drops it (unless it was replaced already) and
  // lets the thread restore it.
  void lost(const std::shared_ptr<Link>& gone) {
    std::lock_guard<std::mutex> guard(stateLock);
    if (link != gone) return;
    dropLink();
  }

  // Under stateLock.
  void dropLink() {
    link.reset();
    linkEvents.push_back(VESK_GC_EVENT_DISCONNECTED);
    nextAttempt = Clock::now();
    stateChanged.notify_all();
  }

  // Sends the bytes (the text and its zero byte) over the link in use.
  int transmit(const char* bytes, std::size_t count) {
    std::shared_ptr<Link> in = currentLink();
    if (!in) return VESK_GC_E_NOT_CONNECTED;
    if (in->send(bytes, count)) return VESK_GC_OK;
    lost(in);
    return VESK_GC_E_NOT_CONNECTED;
  }

  void deliver(const vesk_gc_event& event) { options.callback(&event, options.user); }

  void run();
  void runOnce(std::unique_lock<std::mutex>& guard, vesk::gameclient::ParsedText& text);
};

void vesk_gc_client::run() {
  vesk::gameclient::ParsedText text;  // the callback's texts
  std::unique_lock<std::mutex> guard(stateLock);
  while (!closing) runOnce(guard, text);
}

// One step of the client's thread, entered and left with stateLock held.
void vesk_gc_client::runOnce(std::unique_lock<std::mutex>& guard, vesk::gameclient::ParsedText& text) {
  if (options.callback && !linkEvents.empty()) {
    vesk_gc_event event{linkEvents.front(), {}};
    linkEvents.pop_front();
    guard.unlock();
    deliver(event);
    guard.lock();
    return;
  }

  Clock::time_point now = Clock::now();
  if (!link) {
    if (!everConnected) {
      stateChanged.wait(guard);
    } else if (now < nextAttempt) {
      stateChanged.wait_until(guard, nextAttempt);
    } else {
      nextAttempt = now + milliseconds(options.reconnect_interval_ms);
      guard.unlock();
      open();
      guard.lock();
    }
    return;
  }

  bool pinging = options.ping_interval_ms > 0;
  if (pinging && now >= nextPing) {
    nextPing = now + milliseconds(options.ping_interval_ms);
    guard.unlock();
    {
      std::lock_guard<std::mutex> sending(sendLock);
      transmit(kPing, sizeof kPing);
    }
    guard.lock();
    return;
  }

  Clock::time_point until = pinging ? nextPing : now + kLivenessInterval;
  std::shared_ptr<Link> in = link;
  if (!options.callback) {
    // The game reads; this thread only notices a link that went away.
    stateChanged.wait_until(guard, std::min(until, now + kLivenessInterval));
    if (link == in && in->hungUp()) dropLink();
    return;
  }

  guard.unlock();
  std::string_view bytes;
  Link::Received result = in->receive(std::chrono::duration_cast<milliseconds>(until - now), &bytes);
  if (result == Link::Received::Message) {
    text.parse(bytes);
    deliver({VESK_GC_EVENT_TEXT, text.text()});
  } else if (result == Link::Received::Gone) {
    lost(in);
  }
  guard.lock();
}

extern "C" {

const char* vesk_gc_strerror(int code) {
  switch (code) {
    case VESK_GC_OK:
      return "done";
    case VESK_GC_E_INVALID:
      return "invalid argument: a null pointer, a negative time or an option out of range";
    case VESK_GC_E_NO_PLUGIN:
      return "no VESK plugin is listening: is the voice client running and connected to a server?";
    case VESK_GC_E_BUSY:
      return "the VESK game link is busy with another game client";
    case VESK_GC_E_NOT_CONNECTED:
      return "not connected to the VESK plugin";
    case VESK_GC_E_TIMEOUT:
      return "nothing arrived within the time given";
    case VESK_GC_E_BAD_NAME:
      return "a procedure name needs at least 2 characters and no colon";
    case VESK_GC_E_BAD_PARAMETER:
      return "a parameter cannot hold a comma";
    case VESK_GC_E_ZERO_BYTE:
      return "a text cannot hold a zero byte";
    case VESK_GC_E_TOO_LONG:
      return "the text is longer than the plugin reads (10239 bytes)";
    case VESK_GC_E_CALLBACK_SET:
      return "this client delivers its events to its callback: there is nothing to receive";
    case VESK_GC_E_SYSTEM:
      return "the system refused memory, a thread, a socket or a pipe";
    case VESK_GC_E_BRIDGE_MISSING:
      return "no VESK plugin is listening: under Wine, neither the named pipe nor the native plugin's bridge file "
             "($XDG_RUNTIME_DIR/vesk_comm_bridge) is there: is the voice client running and connected to a server, "
             "and does the game see the voice client's XDG_RUNTIME_DIR?";
    case VESK_GC_E_BRIDGE_UNREADABLE:
      return "under Wine, the native plugin's bridge file ($XDG_RUNTIME_DIR/vesk_comm_bridge) cannot be read "
             "or is not one";
    case VESK_GC_E_BRIDGE_STALE:
      return "under Wine, the native plugin's bridge file ($XDG_RUNTIME_DIR/vesk_comm_bridge) is stale: the plugin "
             "that wrote it is gone (its port refuses, or does not take its secret)";
    default:
      return "unknown code";
  }
}

void vesk_gc_options_init(vesk_gc_options* options) {
  if (!options) return;
  *options = vesk_gc_options{};
  options->ping_interval_ms = kDefaultPingIntervalMs;
  options->reconnect_interval_ms = kDefaultReconnectIntervalMs;
}

int vesk_gc_create(vesk_gc_client** client, const vesk_gc_options* options) {
  if (!client) return VESK_GC_E_INVALID;
  *client = nullptr;
  vesk_gc_options chosen;
  vesk_gc_options_init(&chosen);
  if (options) chosen = *options;
  if (chosen.ping_interval_ms < 0 || chosen.ping_interval_ms > kMaxPingIntervalMs ||
      chosen.reconnect_interval_ms < 1) {
    return VESK_GC_E_INVALID;
  }

  std::unique_ptr<vesk_gc_client> created(new (std::nothrow) vesk_gc_client);
  if (!created) return VESK_GC_E_SYSTEM;
  try {
    created->options = chosen;
    created->address = vesk::gameclient::linkAddress();
    created->thread = std::thread([raw = created.get()] { raw->run(); });
  } catch (const std::exception&) {  // no memory or no thread
    return VESK_GC_E_SYSTEM;
  }
  *client = created.release();
  return VESK_GC_OK;
}

int vesk_gc_connect(vesk_gc_client* client, int timeout_ms) {
  if (!client || timeout_ms < 0) return VESK_GC_E_INVALID;
  Clock::time_point deadline = Clock::now() + milliseconds(timeout_ms);
  for (;;) {
    int result = client->open();
    if (result == VESK_GC_OK || Clock::now() + kConnectRetryInterval > deadline) return result;
    std::unique_lock<std::mutex> guard(client->stateLock);
    if (client->stateChanged.wait_for(guard, kConnectRetryInterval, [client] { return client->closing; })) {
      return VESK_GC_E_NOT_CONNECTED;
    }
  }
}

int vesk_gc_is_connected(const vesk_gc_client* client) {
  if (!client) return 0;
  auto* self = const_cast<vesk_gc_client*>(client);  // the lock only
  return self->currentLink() ? 1 : 0;
}

const char* vesk_gc_address(const vesk_gc_client* client) { return client ? client->address.shown.c_str() : ""; }

int vesk_gc_send(vesk_gc_client* client, const char* procedure, const char* const* parameters, size_t count) {
  if (!client) return VESK_GC_E_INVALID;
  std::lock_guard<std::mutex> sending(client->sendLock);
  if (int code = vesk::gameclient::composeText(procedure, parameters, count, &client->sendBuffer)) return code;
  return client->transmit(client->sendBuffer.data(), client->sendBuffer.size());
}

int vesk_gc_send_text(vesk_gc_client* client, const char* text, size_t length) {
  if (!client || !text) return VESK_GC_E_INVALID;
  std::string_view given(text, length);
  if (int code = vesk::gameclient::checkText(given)) return code;
  std::lock_guard<std::mutex> sending(client->sendLock);
  client->sendBuffer.assign(given).push_back('\0');
  return client->transmit(client->sendBuffer.data(), client->sendBuffer.size());
}

int vesk_gc_receive(vesk_gc_client* client, vesk_gc_event* event, int timeout_ms) {
  if (!client || !event || timeout_ms < 0) return VESK_GC_E_INVALID;
  if (client->options.callback) return VESK_GC_E_CALLBACK_SET;
  std::lock_guard<std::mutex> reading(client->receiveLock);
  Clock::time_point deadline = Clock::now() + milliseconds(timeout_ms);
  for (;;) {
    std::shared_ptr<Link> in;
    {
      std::unique_lock<std::mutex> guard(client->stateLock);
      if (!client->everConnected || client->closing) return VESK_GC_E_NOT_CONNECTED;
      if (!client->linkEvents.empty()) {
        *event = {client->linkEvents.front(), {}};
        client->linkEvents.pop_front();
        return VESK_GC_OK;
      }
      if (!client->link) {
        // Down: wait for the thread to restore it.
        if (!client->stateChanged.wait_until(guard, deadline, [client] {
              return !client->linkEvents.empty() || client->closing;
            })) {
          return VESK_GC_E_TIMEOUT;
        }
        continue;
      }
      in = client->link;
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    std::string_view bytes;
    switch (in->receive(left.count() > 0 ? left : milliseconds(0), &bytes)) {
      case Link::Received::Message:
        client->received.parse(bytes);
        *event = {VESK_GC_EVENT_TEXT, client->received.text()};
        return VESK_GC_OK;
      case Link::Received::TimedOut:
        return VESK_GC_E_TIMEOUT;
      case Link::Received::Gone:
        client->lost(in);
        break;
      case Link::Received::Oversized:
        break;
      case Link::Received::Interrupted:
        return VESK_GC_E_NOT_CONNECTED;
    }
  }
}

int vesk_gc_close(vesk_gc_client* client) {
  if (!client) return VESK_GC_OK;
  if (std::this_thread::get_id() == client->thread.get_id()) return VESK_GC_E_INVALID;  // from the callback
  {
    std::lock_guard<std::mutex> guard(client->stateLock);
    client->closing = true;
    if (client->link) client->link->interrupt();
    client->stateChanged.notify_all();
  }
  client->thread.join();
  delete client;
  return VESK_GC_OK;
}

}  // extern "C"
