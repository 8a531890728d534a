#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "bindings/api26/PluginExports26.h"
#include "plugin/core/LogFile.h"
#include "tests/support/GameLinkIsolation.h"
#include "tests/support/GameOnLink.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordedBoxes.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/pipeclient/PipeClient.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk::test {

// The whole plugin in the API 26 binding, started by the fake host's API 26
// table as today's voice client starts it: already connected (own id 7, on
// connection 9), plugin id "vesk-26" given in a buffer that the client
// overwrites after the call, and a game on the real game link. What the
// plugin asks of the client's wave files and chat tab is kept. Shut down
// when it goes, and then no slot it must not call may have been called.
class Api26Plugin {
 public:
  static constexpr ClientId kOwnId = 7;
  static constexpr ConnectionHandle kConnection = 9;

  Api26Plugin() {
    isolateGameLink(linkDir_.path());
    host_.setConnection(kConnection);
    host_.setOwnClientId(kOwnId);
    host_.setConnectionStatus(4);
    const std::string config = configDir_.path().string() + "/";
    host_.setPaths("/app/", "/resources/", config, "/plugins/");
    sim::HostSink sink;
    sink.chatLine = [this](const std::string& text) {
      std::lock_guard<std::mutex> guard(lock_);
      chat_.push_back(text);
    };
    host_.setSink(std::move(sink));
    ts3plugin_setFunctionPointers(host_.table26());
    char id[] = "vesk-26";
    ts3plugin_registerPluginID(id);
    std::memset(id, 'x', sizeof id - 1);  // valid only during the call
    ts3plugin_init();
    EXPECT_TRUE(connectGame());
  }
  ~Api26Plugin() {
    if (!shutDown_) shutdown();
    EXPECT_EQ(host_.trappedSlots(), std::vector<int>{}) << "slots of the API 26 table the plugin must not call";
  }
  Api26Plugin(const Api26Plugin&) = delete;
  Api26Plugin& operator=(const Api26Plugin&) = delete;

  void shutdown() {
    game_.close();
    ts3plugin_shutdown();
    shutDown_ = true;
  }

  sim::FakeHost& host() { return host_; }
  const std::filesystem::path& configDir() const { return configDir_.path(); }

  std::vector<std::string> chat() {
    std::lock_guard<std::mutex> guard(lock_);
    return chat_;
  }

  // Connects the game to the game link as soon as the link serves it.
  bool connectGame() { return game_.connect(); }
  void closeGame() { game_.close(); }
  // Sends each text as the game; true once every one has been handled.
  bool send(std::initializer_list<std::string> texts) { return game_.send(texts); }
  // Another user's plugin sends the command; the server names its sender.
  static void command(const std::string& text, ClientId sender) {
    ts3plugin_onPluginCommandEvent(kConnection, "vesk", text.c_str(), sender, "Other", "uid=");
  }

  std::vector<std::string> log() const { return pluginLog(); }
  int logged(const std::string& prefix) const { return pluginLogged(prefix); }

 private:
  TempDir workDir_{true};  // the plugin writes vesk.log here
  TempDir linkDir_;
  TempDir configDir_;
  RecordedBoxes boxes_;
  sim::FakeHost host_;
  GameOnLink game_;
  std::mutex lock_;
  std::vector<std::string> chat_;  // guarded by lock_
  bool shutDown_ = false;
};

}  // namespace vesk::test
