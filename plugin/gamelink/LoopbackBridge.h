#pragma once

// The game link's second way in on Linux, for games under Wine, whose
// named pipe lives inside Wine and cannot reach the plugin's Unix socket:
// TCP on 127.0.0.1 at a port the system picks. Anyone on the machine can
// connect there, so a connection must first present the secret made fresh
// at each start, which only this user can read: the port and the secret go
// into the file kBridgeFileName, mode 0600, in the game link's private
// directory, written whole under a temporary name and renamed, and removed
// again when the bridge closes.
//
// The handshake: the game sends the secret, kSecretLength hexadecimal
// characters and a zero byte, within kHandshakeSeconds of connecting. The
// right secret is answered with kBridgeReady (the connection is then the
// game's, carrying the game link's messages each ending in its zero byte)
// or, while a game holds the link, with kBridgeBusy and closed. A wrong,
// late or missing secret is closed without an answer and logged (limited,
// and never with what was sent). At most kMaxPendingHandshakes connections
// wait for their secret; a further one pushes the oldest out, so that idle
// connections cannot keep a game out.
//
// One thread (the pipe server's listen thread) uses it, through the pipe
// endpoint's waits.

#include <poll.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

constexpr const char* kBridgeFileName = "vesk_comm_bridge";
constexpr std::size_t kSecretLength = 64;
constexpr int kHandshakeSeconds = 2;
constexpr std::size_t kMaxPendingHandshakes = 8;
// The answers to a connection with the right secret, each with its zero byte.
constexpr char kBridgeReady[] = "bridgeReady:";
constexpr char kBridgeBusy[] = "bridgeBusy:";

class LoopbackBridge {
 public:
  // Listens, makes the secret and writes the file into directory (a
  // private directory of this user); null (logged) when a step fails.
  static std::unique_ptr<LoopbackBridge> open(const std::string& directory);
  // Removes the file (unless another bridge has replaced it), closes the
  // listener and every connection still waiting for its secret.
  ~LoopbackBridge();
  LoopbackBridge(const LoopbackBridge&) = delete;
  LoopbackBridge& operator=(const LoopbackBridge&) = delete;

  // Appends what to wait on for reading: the listener and each connection
  // waiting for its secret.
  void watch(std::vector<pollfd>& watched) const;
  // While a connection waits for its secret, a wait must end within a
  // second, so that serve() drops it once it is late.
  bool waitingForSecrets() const { return !pending_.empty(); }
  // Serves what a wait found (ready: the entries watch() appended, in
  // order; also after a wait that timed out): accepts, reads secrets,
  // refuses. Returns a connection that presented the right secret, now the
  // game's, or -1; while gameConnected every such connection is told busy.
  int serve(const pollfd* ready, bool gameConnected);

  int port() const { return port_; }
  // Refuses every further connection; any thread (the endpoint is stopping).
  void stopListening();

 private:
  struct Pending {
    int fd;
    int since;  // the process second of its connect
    std::size_t received = 0;
    char bytes[kSecretLength + 1];
  };
  enum class Secret { Incomplete, Right, Wrong, Closed };

  LoopbackBridge(int listenFd, int port, std::string path, std::string secret);
  bool writeFile();
  Secret readSecret(Pending& pending) const;
  // Acts on a finished handshake: the game's connection, or -1.
  int settle(int fd, Secret secret, bool* linkTaken);
  void accept(bool* linkTaken, int* game);

  int listenFd_;
  int port_;
  std::string path_;
  std::string secret_;
  // The file as written, so that only this bridge's file is removed.
  unsigned long long fileDevice_ = 0;
  unsigned long long fileInode_ = 0;
  std::vector<Pending> pending_;  // oldest first; capacity reserved at open
};

// Whether two secrets are the same, in a time that does not depend on where
// they differ.
bool sameSecret(const char* a, const char* b);

}  // namespace vesk
