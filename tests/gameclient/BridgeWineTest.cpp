// The game client library's Windows build under Wine, against the native
// Linux plugin (vesk_linux_amd64.so in the native vesk_hostsim --api 26)
// through its loopback bridge: no plugin serves the named pipe in this Wine
// prefix. Run by bridge_wine_test.sh, which starts the voice client first
// and sets the environment:
//   XDG_RUNTIME_DIR          the voice client's runtime folder (a Unix path)
//   VESK_BRIDGE_TEST_FOLDER  a Unix folder of the test's own, for files
// The stale case runs once the voice client is gone (BridgeWineStaleTest),
// with XDG_RUNTIME_DIR at a copy of the bridge file it left.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <vesk/gameclient.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gameclient/src/Bridge.h"

namespace vesk {
namespace {

std::string environment(const char* name) {
  char value[4096];
  DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// A Unix path as this Wine process reaches it: through the Z: drive, which
// maps / in every prefix Wine makes.
std::filesystem::path reach(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

gameclient::BridgeFile liveBridge() {
  std::ifstream in(reach(environment("XDG_RUNTIME_DIR") + "/" + gameclient::kBridgeFileName), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  gameclient::BridgeFile file;
  EXPECT_TRUE(gameclient::parseBridgeFile(text.str(), &file)) << text.str();
  return file;
}

class Winsock {
 public:
  Winsock() { WSAStartup(MAKEWORD(2, 2), &data_); }
  ~Winsock() { WSACleanup(); }

 private:
  WSADATA data_;
};

// Connects to the port on 127.0.0.1, sends the bytes and reads the first
// text the plugin answers, or "(closed)" when it closes without one.
std::string knock(int port, const std::string& bytes) {
  Winsock winsock;
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in plugin{};
  plugin.sin_family = AF_INET;
  plugin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  plugin.sin_port = htons(static_cast<u_short>(port));
  if (connect(socket, reinterpret_cast<sockaddr*>(&plugin), sizeof plugin) != 0) {
    closesocket(socket);
    return "(refused)";
  }
  DWORD tenSeconds = 10000;
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tenSeconds), sizeof tenSeconds);
  send(socket, bytes.data(), static_cast<int>(bytes.size()), 0);
  std::string answer;
  char buffer[256];
  for (int got; answer.find('\0') == std::string::npos && (got = recv(socket, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  closesocket(socket);
  return answer.empty() ? "(closed)" : answer;
}

// A port on 127.0.0.1 that nobody listens on any more.
int closedPort() {
  Winsock winsock;
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(socket, 1);
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(socket);
  return ntohs(address.sin_port);
}

// What one attempt to connect gives with XDG_RUNTIME_DIR at the folder
// (unset when empty).
int connectWith(const std::string& runtime) {
  std::string live = environment("XDG_RUNTIME_DIR");
  SetEnvironmentVariableA("XDG_RUNTIME_DIR", runtime.empty() ? nullptr : runtime.c_str());
  vesk_gc_client* client = nullptr;
  int code = vesk_gc_create(&client, nullptr);
  if (code == VESK_GC_OK) code = vesk_gc_connect(client, 0);
  vesk_gc_close(client);
  SetEnvironmentVariableA("XDG_RUNTIME_DIR", live.c_str());
  return code;
}

class BridgeWineTest : public ::testing::Test {
 protected:
  static vesk_gc_client* connected() {
    vesk_gc_client* client = nullptr;
    EXPECT_EQ(vesk_gc_create(&client, nullptr), VESK_GC_OK);
    EXPECT_EQ(vesk_gc_connect(client, 10000), VESK_GC_OK);
    return client;
  }

  static std::string next(vesk_gc_client* client) {
    vesk_gc_event event;
    int code = vesk_gc_receive(client, &event, 10000);
    if (code != VESK_GC_OK) return vesk_gc_strerror(code);
    if (event.type != VESK_GC_EVENT_TEXT) return "(link event)";
    std::string text = event.text.name;
    for (std::size_t i = 0; i < event.text.field_count; ++i) text += std::string(" [") + event.text.fields[i] + "]";
    return text;
  }

  static void expectServed(vesk_gc_client* client) {
    ASSERT_EQ(vesk_gc_send(client, "getPluginVersion", nullptr, 0), VESK_GC_OK);
    EXPECT_EQ(next(client), "handleGetPluginVersion [1.0.14]");
  }
};

TEST_F(BridgeWineTest, AGamePlaysASessionThroughTheBridge) {
  vesk_gc_client* game = connected();
  EXPECT_NE(std::string(vesk_gc_address(game)).find("/vesk_comm_bridge"), std::string::npos)
      << vesk_gc_address(game);
  expectServed(game);
  ASSERT_EQ(vesk_gc_send(game, "getClientID", nullptr, 0), VESK_GC_OK);
  EXPECT_EQ(next(game), "handleGetClientID [7]");
  const char* players[] = {"12"};
  const char* alive[] = {"1"};
  ASSERT_EQ(vesk_gc_send(game, "setPlayerList", players, 1), VESK_GC_OK);
  ASSERT_EQ(vesk_gc_send(game, "aliveStatus", alive, 1), VESK_GC_OK);
  // The longest text the library lets through arrives whole, its last parameter read.
  std::string id = std::string(VESK_GC_MAX_TEXT - std::string("setPlayerList:12,").size(), '0') + "12";
  const char* longest[] = {id.c_str()};
  ASSERT_EQ(vesk_gc_send(game, "setPlayerList", longest, 1), VESK_GC_OK);
  expectServed(game);
  // Reads that time out cancel their receive and lose nothing; the client's
  // thread looks for a lost link meanwhile (once a second) and finds none.
  vesk_gc_event event;
  EXPECT_EQ(vesk_gc_receive(game, &event, 0), VESK_GC_E_TIMEOUT);
  EXPECT_EQ(vesk_gc_receive(game, &event, 1500), VESK_GC_E_TIMEOUT);
  expectServed(game);
  vesk_gc_close(game);
}

TEST_F(BridgeWineTest, ASecondGameIsToldTheLinkIsBusyUntilTheFirstLeaves) {
  vesk_gc_client* first = connected();
  expectServed(first);
  vesk_gc_client* second = nullptr;
  ASSERT_EQ(vesk_gc_create(&second, nullptr), VESK_GC_OK);
  EXPECT_EQ(vesk_gc_connect(second, 0), VESK_GC_E_BUSY);
  vesk_gc_close(first);
  EXPECT_EQ(vesk_gc_connect(second, 10000), VESK_GC_OK);
  expectServed(second);
  vesk_gc_close(second);
}

TEST_F(BridgeWineTest, WrongAndMissingSecretsAreClosedWithoutAnAnswer) {
  gameclient::BridgeFile file = liveBridge();
  std::string wrong = file.secret;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {
      {"a wrong secret", wrong + std::string(1, '\0')},
      {"no secret, a game text at once", std::string("getPluginVersion:\0", 18)},
  };
  for (const Case& c : cases) EXPECT_EQ(knock(file.port, c.sent), "(closed)") << c.name;
  // The right one is answered.
  EXPECT_EQ(knock(file.port, file.secret + std::string(1, '\0')), std::string("bridgeReady:\0", 13));
}

// Each problem with the bridge file has its code, and the game keeps trying.
TEST_F(BridgeWineTest, AMissingUnreadableOrStaleFileHasItsOwnCode) {
  const std::string folder = environment("VESK_BRIDGE_TEST_FOLDER");
  ASSERT_FALSE(folder.empty());
  gameclient::BridgeFile live = liveBridge();
  const std::string secret(64, 'a');
  struct Case {
    const char* name;
    // What the folder's bridge file is: absent, a directory, or this text.
    enum { Absent, Directory, Text } kind;
    std::string text;
    int code;
  };
  const Case cases[] = {
      {"no file", Case::Absent, "", VESK_GC_E_BRIDGE_MISSING},
      {"a directory in its place", Case::Directory, "", VESK_GC_E_BRIDGE_UNREADABLE},
      {"not a bridge file", Case::Text, "hello\n", VESK_GC_E_BRIDGE_UNREADABLE},
      {"a port nobody listens on", Case::Text, "port=" + std::to_string(closedPort()) + "\nsecret=" + secret + "\n",
       VESK_GC_E_BRIDGE_STALE},
      {"the plugin's port with another secret", Case::Text,
       "port=" + std::to_string(live.port) + "\nsecret=" + secret + "\n", VESK_GC_E_BRIDGE_STALE},
  };
  int index = 0;
  for (const Case& c : cases) {
    std::string runtime = folder + "/case" + std::to_string(index++);
    std::filesystem::path file = reach(runtime + "/" + gameclient::kBridgeFileName);
    std::filesystem::create_directories(reach(runtime));
    if (c.kind == Case::Directory) std::filesystem::create_directory(file);
    if (c.kind == Case::Text) std::ofstream(file, std::ios::binary) << c.text;
    EXPECT_EQ(connectWith(runtime), c.code) << c.name;
  }
  EXPECT_EQ(connectWith(""), VESK_GC_E_BRIDGE_MISSING) << "without XDG_RUNTIME_DIR";
}

// Run after the voice client has gone, with the file it wrote copied.
TEST(BridgeWineStaleTest, AFileLeftByAPluginThatIsGoneIsStale) {
  EXPECT_EQ(connectWith(environment("XDG_RUNTIME_DIR")), VESK_GC_E_BRIDGE_STALE);
}

}  // namespace
}  // namespace vesk
