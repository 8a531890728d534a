/*
 * VESK game client: the game's end of the VESK game link.
 *
 * A game-side extension uses this library to talk to the VESK plugin of the
 * voice client running on the same machine: it connects to the plugin's
 * local pipe, sends procedures (a name and text parameters), receives the
 * texts the plugin answers or pushes unasked, and keeps the link alive.
 *
 * The link
 *   Windows: the named pipe \\.\pipe\vesk_comm_pipe, in message mode, open
 *   to the user who runs the voice client only. Linux: the Unix socket
 *   vesk_comm_pipe (SOCK_SEQPACKET) in $XDG_RUNTIME_DIR when that is a
 *   directory of this user closed to everyone else, otherwise in
 *   /tmp/vesk-<uid>. Under Wine (a Windows game under Proton, say) with the
 *   voice client running natively on Linux: when no plugin serves the named
 *   pipe, the native plugin's loopback bridge, found through the file
 *   $XDG_RUNTIME_DIR/vesk_comm_bridge (the game needs the voice client's
 *   XDG_RUNTIME_DIR). The game sees no difference. The plugin listens only
 *   while the voice client is connected to a server, and serves one game
 *   client at a time.
 *
 * Texts
 *   Every text is a procedure name, a colon and parameters, each followed
 *   by a comma ("setMuted:12,1,"); a procedure without parameters is its
 *   name and the colon ("getPluginVersion:"). There is no escaping, so:
 *   a procedure name has at least 2 characters and no colon; a parameter
 *   holds no comma; nothing holds a zero byte; and a text is at most
 *   VESK_GC_MAX_TEXT bytes, so that with the zero byte that ends it on the
 *   wire it fits the plugin's 10240-byte read. The library refuses what
 *   cannot be carried, with a code, and sends nothing then.
 *
 * Keep-alive
 *   The plugin drops a game client that sends nothing for more than 10
 *   seconds, and resets every player, mute and position when no "ping"
 *   came for more than 15 seconds. The client sends "ping:" on a timer of
 *   its own (every 5 seconds unless configured otherwise).
 *
 * Reconnecting
 *   Once connected, the client reconnects by itself whenever the link goes
 *   away (the voice client left its server or restarted, or the plugin
 *   dropped a silent client) and reports both changes as events. A plugin
 *   that comes back knows nothing of the game: declare the players, radios
 *   and keys again on VESK_GC_EVENT_CONNECTED.
 *
 * Receiving
 *   Either by polling (vesk_gc_receive, when no callback is set) or by a
 *   callback that the client calls on a thread of its own. Texts arrive
 *   parsed into the procedure name and fields, in the order sent.
 *
 * Threads
 *   Every call but vesk_gc_close may be made from any thread at any time,
 *   concurrently. vesk_gc_close may be called once, when no other call on
 *   that client is running; it ends the client's thread, so it must not be
 *   called from the callback. Each client runs one thread of its own, from
 *   vesk_gc_create until vesk_gc_close: it sends the pings, reconnects,
 *   and (when a callback is set) reads the link and calls the callback.
 *   There is no global state: clients are independent.
 *
 * Results
 *   Every call that can fail returns VESK_GC_OK (0) or one of the negative
 *   codes below; vesk_gc_strerror gives a text for each.
 *
 * Building
 *   A static library, written in C++ and depending on nothing but the
 *   system and the C++ runtime: link it as a C++ program does (with CMake,
 *   find_package(VeskGameClient CONFIG) and VeskGameClient::gameclient in a
 *   project that enables CXX).
 */
#ifndef VESK_GAMECLIENT_H
#define VESK_GAMECLIENT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_GC_VERSION_MAJOR 1
#define VESK_GC_VERSION_MINOR 0
#define VESK_GC_VERSION_PATCH 0
#define VESK_GC_VERSION "1.0.0"

/* The longest text the plugin reads, without the zero byte that ends it. */
#define VESK_GC_MAX_TEXT 10239

/* Result codes. */
#define VESK_GC_OK 0
#define VESK_GC_E_INVALID (-1)       /* a null pointer, a negative time or an option out of range */
#define VESK_GC_E_NO_PLUGIN (-2)     /* no plugin listens: voice client not running or not on a server */
#define VESK_GC_E_BUSY (-3)          /* another game client holds the link */
#define VESK_GC_E_NOT_CONNECTED (-4) /* not connected (yet, or the link went away and is being restored) */
#define VESK_GC_E_TIMEOUT (-5)       /* nothing arrived within the time given */
#define VESK_GC_E_BAD_NAME (-6)      /* a procedure name shorter than 2 characters or holding a colon */
#define VESK_GC_E_BAD_PARAMETER (-7) /* a parameter holding a comma */
#define VESK_GC_E_ZERO_BYTE (-8)     /* a text holding a zero byte */
#define VESK_GC_E_TOO_LONG (-9)      /* a text longer than VESK_GC_MAX_TEXT */
#define VESK_GC_E_CALLBACK_SET (-10) /* vesk_gc_receive on a client that delivers by callback */
#define VESK_GC_E_SYSTEM (-11)       /* the system refused memory, a thread, a socket or a pipe */
/* Under Wine, when no plugin serves the named pipe, the native plugin's bridge: */
#define VESK_GC_E_BRIDGE_MISSING (-12)    /* no bridge file either: no plugin listens (as VESK_GC_E_NO_PLUGIN) */
#define VESK_GC_E_BRIDGE_UNREADABLE (-13) /* the bridge file cannot be read, or is not one */
#define VESK_GC_E_BRIDGE_STALE (-14)      /* the plugin that wrote the bridge file is gone */

/* The text for a code: a constant, never null ("unknown code" for others). */
const char* vesk_gc_strerror(int code);

typedef struct vesk_gc_client vesk_gc_client;

/* What happened on the link. */
typedef enum vesk_gc_event_type {
  VESK_GC_EVENT_TEXT = 1,         /* the plugin sent a text: see text */
  VESK_GC_EVENT_CONNECTED = 2,    /* the link was restored: declare the game's state again */
  VESK_GC_EVENT_DISCONNECTED = 3  /* the link went away; the client reconnects by itself */
} vesk_gc_event_type;

/*
 * A text from the plugin: "radioUpdate:12,3000,1,..." arrives as name
 * "radioUpdate" and fields "12", "3000", "1", ... (the comma that ends the
 * last field adds none; "x:," is one empty field, "x:" none). Every string
 * ends with a zero byte. The event and its strings belong to the client
 * and stay valid until the next vesk_gc_receive on it, or until the
 * callback returns.
 */
typedef struct vesk_gc_text {
  const char* whole;  /* the text as received, without its zero byte */
  const char* name;   /* the procedure name: the text before the first colon */
  size_t field_count;
  const char* const* fields;
} vesk_gc_text;

typedef struct vesk_gc_event {
  vesk_gc_event_type type;
  vesk_gc_text text; /* VESK_GC_EVENT_TEXT only; zeroed otherwise */
} vesk_gc_event;

/* Called on the client's own thread, one event at a time, in order. It may
 * call vesk_gc_send (to answer at once) but not vesk_gc_close. While it
 * runs, no further text is read and no ping is sent: return promptly, and
 * never block for seconds, or the plugin drops the silent client. */
typedef void (*vesk_gc_callback)(const vesk_gc_event* event, void* user);

typedef struct vesk_gc_options {
  /* Null: poll with vesk_gc_receive. Otherwise every event goes here. */
  vesk_gc_callback callback;
  void* user; /* handed to the callback */
  /* How often "ping:" is sent while connected, in ms: 1 to 9000
     (the plugin drops a client after 10 silent seconds), or 0 for none:
     the game then pings by itself. Default 5000. */
  int ping_interval_ms;
  /* How long to wait between two attempts to restore a lost link, in ms,
     at least 1. Default 500. */
  int reconnect_interval_ms;
} vesk_gc_options;

/* Fills options with the defaults: no callback, ping every 5000 ms,
   reconnect attempts every 500 ms. */
void vesk_gc_options_init(vesk_gc_options* options);

/* Creates a client, not yet connected, and starts its thread. options may
   be null for the defaults; they are copied. On success *client holds the
   client (release it with vesk_gc_close); on failure it is set to null. */
int vesk_gc_create(vesk_gc_client** client, const vesk_gc_options* options);

/* Connects, retrying every 100 ms while no plugin listens or the link is
   busy, for up to timeout_ms (0: one attempt). VESK_GC_OK when connected
   (also when it already was); otherwise the reason of the last attempt:
   VESK_GC_E_NO_PLUGIN or VESK_GC_E_BUSY, under Wine also one of the
   VESK_GC_E_BRIDGE_ codes. From the first success on, the client keeps the
   link: it reconnects by itself until vesk_gc_close. */
int vesk_gc_connect(vesk_gc_client* client, int timeout_ms);

/* 1 while the link is up, 0 otherwise (also for a null client). */
int vesk_gc_is_connected(const vesk_gc_client* client);

/* Where the client connects: the pipe's name or the socket's path; under
   Wine, the pipe's name and the bridge file's path. */
const char* vesk_gc_address(const vesk_gc_client* client);

/* Sends the procedure with its parameters (count texts; parameters may be
   null when count is 0) as one text: name, colon, each parameter and a
   comma. Checks everything before it sends anything: VESK_GC_E_BAD_NAME,
   VESK_GC_E_BAD_PARAMETER, VESK_GC_E_TOO_LONG; then VESK_GC_E_NOT_CONNECTED
   while the link is down. Returns when the text is handed to the system. */
int vesk_gc_send(vesk_gc_client* client, const char* procedure, const char* const* parameters, size_t count);

/* Sends a text composed by the caller, length bytes long (for instance
   "setMuted:12,1,"), as it is. It must have a procedure name of at least 2
   characters before its first colon (else VESK_GC_E_BAD_NAME), no zero
   byte (VESK_GC_E_ZERO_BYTE) and at most VESK_GC_MAX_TEXT bytes. */
int vesk_gc_send_text(vesk_gc_client* client, const char* text, size_t length);

/* Waits up to timeout_ms (0: do not wait) for the next event of a client
   without callback and stores it in *event: a text, or a change of the
   link. VESK_GC_E_TIMEOUT when none came, VESK_GC_E_NOT_CONNECTED at once
   before the first connect, VESK_GC_E_CALLBACK_SET for a client with a
   callback. One call at a time reads; others wait for it. */
int vesk_gc_receive(vesk_gc_client* client, vesk_gc_event* event, int timeout_ms);

/* Closes the link, ends the client's thread (after its callback returns)
   and releases the client. A null client is ignored. */
int vesk_gc_close(vesk_gc_client* client);

#ifdef __cplusplus
}
#endif

#endif /* VESK_GAMECLIENT_H */
