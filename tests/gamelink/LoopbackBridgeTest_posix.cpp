// The game link's loopback bridge over real TCP on 127.0.0.1, beside the
// Unix socket, in the pipe server. The process clock is faked, so that the
// handshake's and the silence rule's seconds take no time.

#include "plugin/gamelink/LoopbackBridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gameclient/src/Bridge.h"
#include "plugin/gamelink/PipeServer.h"
#include "plugin/shell/Procedures.h"
#include "tests/support/FakeClock.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/InstalledHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

const std::string kVersionAnswer("handleGetPluginVersion:1.0.14,\0", 31);
const std::string kReady(kBridgeReady, sizeof kBridgeReady);
const std::string kBusy(kBridgeBusy, sizeof kBridgeBusy);

// A raw TCP client on the loopback: what a game under Wine sends, byte for
// byte.
class TcpClient {
 public:
  ~TcpClient() { close(); }

  bool connect(int port, const char* host = "127.0.0.1") {
    close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &address.sin_addr);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // The next message up to and with its zero byte, "(closed)" at the end of
  // the stream, "(timeout)" when nothing whole came in time.
  std::string next(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::size_t zero = buffered_.find('\0');
      if (zero != std::string::npos) {
        std::string message = buffered_.substr(0, zero + 1);
        buffered_.erase(0, zero + 1);
        return message;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd state{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&state, 1, static_cast<int>(left.count())) <= 0) return "(timeout)";
      char bytes[4096];
      ssize_t got = recv(fd_, bytes, sizeof bytes, 0);
      if (got <= 0) return buffered_.empty() ? "(closed)" : "(closed after " + buffered_ + ")";
      buffered_.append(bytes, static_cast<std::size_t>(got));
    }
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffered_.clear();
  }

 private:
  int fd_ = -1;
  std::string buffered_;
};

std::string withZero(const std::string& text) { return text + std::string(1, '\0'); }

std::atomic<int> gRecorded{0};
int recordCall(MessageServer*, Message*) {
  ++gRecorded;
  return 1;
}

class LoopbackBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateGameLink(linkDir_.path());
    registerProcedures(registry_);
    registry_.addProcedure(std::make_unique<ProcedureEntry>(ProcedureEntry{"record", &recordCall}));
    setProcedureRegistry(&registry_);
    gRecorded = 0;
    start();
  }
  void TearDown() override {
    server_.reset();
    setProcedureRegistry(nullptr);
  }

  void start() {
    server_ = std::make_unique<PipeServer>();
    ASSERT_EQ(server_->openMessageSource(), 1);
    ASSERT_TRUE(readFile(&file_));
  }

  bool readFile(gameclient::BridgeFile* file) const {
    return gameclient::parseBridgeFile(test::readFile(bridgeFile()), file);
  }
  std::string bridgeFile() const { return linkDir_.file(kBridgeFileName); }

  // Connects, presents the secret and waits until the server has the game.
  void connectGame(TcpClient& game) {
    ASSERT_TRUE(game.connect(file_.port));
    ASSERT_TRUE(game.send(withZero(file_.secret)));
    ASSERT_EQ(game.next(), kReady);
    ASSERT_TRUE(test::waitUntil([this] { return server_->isConnected() == 1; }));
  }

  void expectServed(TcpClient& game) {
    ASSERT_TRUE(game.send(withZero("getPluginVersion:")));
    EXPECT_EQ(game.next(), kVersionAnswer);
  }

  // Returns once the bridge has accepted every connection made so far: they
  // are accepted in order, and a wrong secret is refused at once.
  void acceptedSoFar() {
    TcpClient probe;
    ASSERT_TRUE(probe.connect(file_.port));
    ASSERT_TRUE(probe.send(withZero("probe")));
    ASSERT_EQ(probe.next(), "(closed)");
  }

  bool logHoldsSecret() const {
    for (const std::string& line : log_.lines()) {
      if (line.find(file_.secret) != std::string::npos) return true;
    }
    return false;
  }

  test::InstalledHost host_;  // the watchdog's reset calls the host
  test::TempDir linkDir_;
  test::FakeClock clock_;
  test::LogCapture log_;
  ProcedureRegistry registry_;
  std::unique_ptr<PipeServer> server_;
  gameclient::BridgeFile file_;
};

TEST_F(LoopbackBridgeTest, TheFileIsTheUsersAloneAndNamesAPortOn127001Only) {
  struct stat info{};
  ASSERT_EQ(stat(bridgeFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, getuid());
  // Written under another name and renamed: nothing else is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(linkDir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kBridgeFileName, "vesk_comm_pipe"}));

  TcpClient other;
  EXPECT_FALSE(other.connect(file_.port, "127.0.0.2")) << "listens beyond 127.0.0.1";
  EXPECT_TRUE(other.connect(file_.port, "127.0.0.1"));
  EXPECT_EQ(log_.count("The game link also listens on 127.0.0.1:" + std::to_string(file_.port) +
                       " for games under Wine (" + bridgeFile() + ")"),
            1);
}

TEST_F(LoopbackBridgeTest, EachStartHasAFreshSecretAndShutdownRemovesTheFile) {
  gameclient::BridgeFile first = file_;
  server_.reset();
  EXPECT_FALSE(std::filesystem::exists(bridgeFile()));
  TcpClient game;
  EXPECT_FALSE(game.connect(first.port));

  start();
  EXPECT_NE(file_.secret, first.secret);
  ASSERT_TRUE(game.connect(file_.port));
  ASSERT_TRUE(game.send(withZero(first.secret)));
  EXPECT_EQ(game.next(), "(closed)");
  connectGame(game);
  expectServed(game);
}

TEST_F(LoopbackBridgeTest, AGamesMessagesAreSplitAtTheirZeroBytesHoweverTheyArrive) {
  TcpClient game;
  connectGame(game);
  EXPECT_EQ(log_.count("Client connected"), 1);
  // Three texts in one write, then one text in pieces of a byte.
  ASSERT_TRUE(game.send(withZero("getPluginVersion:") + withZero("record:") + withZero("getClientID:")));
  EXPECT_EQ(game.next(), kVersionAnswer);
  EXPECT_EQ(game.next().rfind("handleGetClientID:", 0), 0u);
  for (char byte : withZero("getPluginVersion:")) ASSERT_TRUE(game.send(std::string(1, byte)));
  EXPECT_EQ(game.next(), kVersionAnswer);
  EXPECT_EQ(gRecorded.load(), 1);
  EXPECT_FALSE(logHoldsSecret());
}

TEST_F(LoopbackBridgeTest, AMessageOfTheFullSizeIsReadWholeALongerOneIsDroppedWhole) {
  TcpClient game;
  connectGame(game);
  std::string full = "getPluginVersion:";
  full += std::string(kPipeMessageCapacity - 1 - full.size(), 'x');
  ASSERT_TRUE(game.send(withZero(full)));
  EXPECT_EQ(game.next(), kVersionAnswer);

  // Were its remainder read as a text of its own, it would be answered.
  std::string oversized(kPipeMessageCapacity, 'y');
  ASSERT_TRUE(game.send(withZero(oversized + "getPluginVersion:")));
  EXPECT_EQ(game.next(500ms), "(timeout)");
  EXPECT_EQ(log_.count("Dropped a pipe message longer than 10240 bytes"), 1);
  expectServed(game);
}

TEST_F(LoopbackBridgeTest, AnUnfinishedMessageIsNeitherHandledNorASignOfLife) {
  TcpClient game;
  connectGame(game);
  // Bytes keep coming, but no message ends: the silence rule still counts.
  for (int second = 0; second < 11; ++second) {
    clock_.advance(1);
    ASSERT_TRUE(game.send("record:"));
  }
  EXPECT_EQ(game.next(), "(closed)");
  EXPECT_TRUE(test::waitUntil([this] { return log_.count("No message for 10 seconds, disconnecting") == 1; }));
  EXPECT_EQ(gRecorded.load(), 0);

  // Its start is not taken for the start of the next game's first message.
  TcpClient next;
  connectGame(next);
  ASSERT_TRUE(next.send(withZero("record:")));
  expectServed(next);
  EXPECT_EQ(gRecorded.load(), 1);
}

TEST_F(LoopbackBridgeTest, WrongMissingAndEarlyEndedSecretsAreRefusedAndLoggedWithoutTheSecret) {
  struct Case {
    const char* name;
    std::string sent;  // what the connection presents; then it waits, or closes
    bool closeAfter;
    const char* logged;
  };
  std::string wrong = file_.secret;
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  const Case cases[] = {
      {"one character wrong", withZero(wrong), false, "wrong secret"},
      {"a game text instead", withZero("getPluginVersion:") + withZero(file_.secret), false, "wrong secret"},
      {"a prefix of it", withZero(file_.secret.substr(0, 63)), false, "wrong secret"},
      {"no zero byte after it", file_.secret + "x", false, "wrong secret"},
      {"nothing, then closed", "", true, "closed before its secret"},
      {"half of it, then closed", file_.secret.substr(0, 32), true, "closed before its secret"},
  };
  for (const Case& c : cases) {
    const std::string line = std::string("Refused a game link bridge connection: ") + c.logged;
    int before = log_.count(line);
    TcpClient knock;
    ASSERT_TRUE(knock.connect(file_.port)) << c.name;
    if (!c.sent.empty()) {
      ASSERT_TRUE(knock.send(c.sent)) << c.name;
    }
    if (c.closeAfter) {
      knock.close();
    } else {
      EXPECT_EQ(knock.next(), "(closed)") << c.name;  // no answer at all
    }
    EXPECT_TRUE(test::waitUntil([&] { return log_.count(line) == before + 1; })) << c.name;
    EXPECT_EQ(server_->isConnected(), 0) << c.name;
  }
  EXPECT_FALSE(logHoldsSecret());
  TcpClient game;
  connectGame(game);
  expectServed(game);
}

TEST_F(LoopbackBridgeTest, RefusalsAreLoggedTenTimesAMinuteAtMost) {
  for (int i = 0; i < 15; ++i) {
    TcpClient knock;
    ASSERT_TRUE(knock.connect(file_.port));
    ASSERT_TRUE(knock.send(withZero("guess")));
    ASSERT_EQ(knock.next(), "(closed)");
  }
  // Each refusal is written (or held back) before its connection is closed.
  EXPECT_EQ(log_.count("Refused a game link bridge connection: wrong secret"), 10);
}

TEST_F(LoopbackBridgeTest, AConnectionThatKeepsItsSecretIsDroppedOnceLate) {
  TcpClient silent;
  TcpClient slow;
  ASSERT_TRUE(silent.connect(file_.port));
  ASSERT_TRUE(slow.connect(file_.port));
  ASSERT_TRUE(slow.send(file_.secret.substr(0, 20)));
  acceptedSoFar();
  clock_.advance(2);  // 2 seconds are still allowed
  EXPECT_EQ(silent.next(1200ms), "(timeout)");  // the listen thread has looked at least once
  clock_.advance(1);
  EXPECT_EQ(silent.next(), "(closed)");
  EXPECT_EQ(slow.next(), "(closed)");
  EXPECT_TRUE(test::waitUntil(
      [this] { return log_.count("Refused a game link bridge connection: no secret within 2 seconds") == 2; }));

  // A game connected meanwhile is not dropped with them.
  TcpClient game;
  connectGame(game);
  TcpClient late;
  ASSERT_TRUE(late.connect(file_.port));
  acceptedSoFar();
  clock_.advance(3);
  EXPECT_EQ(late.next(), "(closed)");
  expectServed(game);
}

TEST_F(LoopbackBridgeTest, OneGameAtATimeAcrossTheSocketAndTheBridge) {
  tools::PipeClient native;
  std::string error;
  ASSERT_TRUE(test::waitUntil([&] { return native.connect(&error); }, 2s)) << error;
  ASSERT_TRUE(test::waitUntil([this] { return server_->isConnected() == 1; }));
  TcpClient wine;
  ASSERT_TRUE(wine.connect(file_.port));
  ASSERT_TRUE(wine.send(withZero(file_.secret)));
  EXPECT_EQ(wine.next(), kBusy);
  EXPECT_EQ(wine.next(), "(closed)");
  ASSERT_TRUE(native.send("getPluginVersion:"));
  std::string answer;
  ASSERT_EQ(native.receive(&answer, 10s), tools::PipeClient::Receive::Message);
  EXPECT_EQ(answer, kVersionAnswer);
  native.close();
  ASSERT_TRUE(test::waitUntil([this] { return server_->isConnected() == 0; }));

  connectGame(wine);
  tools::PipeClient second;
  if (second.connect(&error)) {
    // The Unix socket accepts before the server can refuse: it closes at once.
    EXPECT_EQ(second.receive(&answer, 10s), tools::PipeClient::Receive::Closed);
  }
  TcpClient third;
  ASSERT_TRUE(third.connect(file_.port));
  ASSERT_TRUE(third.send(withZero(file_.secret)));
  EXPECT_EQ(third.next(), kBusy);
  expectServed(wine);
}

TEST_F(LoopbackBridgeTest, AFloodOfIdleConnectionsStarvesNeitherANewGameNorTheConnectedOne) {
  constexpr int kFlood = 3 * kMaxPendingHandshakes;
  std::vector<TcpClient> flood(kFlood);
  for (TcpClient& knock : flood) ASSERT_TRUE(knock.connect(file_.port));
  // The game's connection waits for its secret among the idle ones.
  TcpClient game;
  ASSERT_TRUE(game.connect(file_.port));
  acceptedSoFar();
  ASSERT_TRUE(game.send(withZero(file_.secret)));
  ASSERT_EQ(game.next(), kReady);
  EXPECT_GE(log_.count("Refused a game link bridge connection: too many connections waiting for their secret"), 1);

  std::vector<TcpClient> more(kFlood);
  for (TcpClient& knock : more) {
    ASSERT_TRUE(knock.connect(file_.port));
    expectServed(game);
  }
  EXPECT_EQ(server_->isConnected(), 1);
}

TEST(LoopbackBridgeOffTest, TheEnvironmentCanTurnTheBridgeOff) {
  test::TempDir linkDir;
  test::isolateGameLink(linkDir.path());
  test::LogCapture log;
  setenv("VESK_GAME_LINK_BRIDGE", "0", 1);
  {
    PipeServer server;
    EXPECT_EQ(server.openMessageSource(), 1);
    EXPECT_FALSE(std::filesystem::exists(linkDir.file(kBridgeFileName)));
    EXPECT_TRUE(std::filesystem::exists(linkDir.file("vesk_comm_pipe")));
  }
  unsetenv("VESK_GAME_LINK_BRIDGE");
  EXPECT_EQ(log.count("The game link bridge for games under Wine is off (VESK_GAME_LINK_BRIDGE=0)"), 1);
}

}  // namespace
}  // namespace vesk
