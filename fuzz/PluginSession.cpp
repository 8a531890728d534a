#include "fuzz/PluginSession.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/MessageBox.h"
#include "plugin/core/LogFile.h"
#include "plugin/gamelink/Message.h"
#include "plugin/gamelink/ProcedureRegistry.h"
#include "bindings/api8/PluginExports.h"
#include "plugin/voice/AudioEngine.h"
#include "plugin/voice/ChannelClientMap.h"
#include "standins/audioengine/SimulatedEngine.h"

namespace vesk::fuzz {

namespace {

// A game that reads nothing: a connected server that drops every answer.
class DroppingServer final : public MessageServer {
 public:
  int openMessageSource() override { return 1; }
  int closeMessageSource() override { return 1; }
  int sendMessage(Message* message) override {
    std::unique_ptr<Message> dropped(message);
    return dropped ? 1 : -1;
  }
  Message* receiveMessage() override { return nullptr; }
  int isConnected() override { return 1; }
  int startMonitorMessageSource() override { return 1; }
  int stopMonitorMessageSource() override { return 1; }
};

// Every line is still formatted and time-stamped, then dropped: millions of
// inputs would otherwise write gigabytes to the disk and standard output.
class DroppedLines final : public LogOutput {
 public:
  bool writeFile(const char*, std::size_t) override { return true; }
  void writeStandardOutput(const char*, std::size_t) override {}
};

void noBox(const char*, const char*, unsigned) {}

PluginSession* gSession = nullptr;
DroppingServer gGame;
LogFile* gQuietLog = nullptr;
FMOD::System* gSystem = nullptr;
FMOD::Channel* gChannels[std::size(kPlayers)] = {};

}  // namespace

PluginSession& PluginSession::get() {
  if (!gSession) gSession = new PluginSession;
  return *gSession;
}

PluginSession::PluginSession() {
  // A private folder for the log, the settings file and the game link's
  // socket, so that no other plugin or test meets this one.
  char folder[] = "/tmp/vesk-fuzz-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  workDir_ = folder;
  const std::filesystem::path startFolder = std::filesystem::current_path();
  setenv("XDG_RUNTIME_DIR", folder, 1);
  unsetenv("DISPLAY");  // no keyboard: push-to-talk keys never go down
  platform::setMessageBoxHook(&noBox);

  sim::resetEngine();
  useEngineApiForTesting(&sim::simulatedEngineApi());
  gSystem = sim::createSystem();

  host_ = new sim::FakeHost;
  host_->setConnection(kConnection);
  host_->setOwnClientId(7);
  host_->setPaths("", "", workDir_ + "/", "");
  host_->setAudioSystem(gSystem);
  for (ClientId player : kPlayers) host_->setClientNickname(player, "Player " + std::to_string(player));
  ts3plugin_setFunctionPointers(host_->table());
  ts3plugin_registerPluginCommandID("vesk-fuzz");
  // The log file is made in the working folder; libFuzzer's corpus paths
  // are relative to the one it was started in.
  std::filesystem::current_path(workDir_);
  ts3plugin_init();  // connected already: the game link, push-to-talk and squawks start
  std::filesystem::current_path(startFolder);

  gQuietLog = new LogFile(std::make_unique<DroppedLines>(), kLogQueueCapacity);
  setProcessLog(gQuietLog);
  playMission();
  host_->clearCalls();
  // Exit handlers run in the reverse order of their registration, static
  // objects' destructors among them: registered after the mission has
  // created the plugin's lazily made objects (registry, engine hooks,
  // channel map, squawks), the shut-down runs before they go.
  std::atexit(&PluginSession::shutDown);
}

void PluginSession::shutDown() {
  ts3plugin_shutdown();  // also takes the process log away and closes the plugin's own
  delete gQuietLog;
  useEngineApiForTesting(nullptr);
  sim::resetEngine();
  std::error_code ignored;
  std::filesystem::remove_all(gSession->workDir_, ignored);
  delete gSession->host_;
  delete gSession;
  gSession = nullptr;
}

void PluginSession::fromGame(const std::string& text) {
  // The listen thread hands on texts of more than two characters.
  if (text.size() <= 2) return;
  Message message(text.c_str());
  if (message.isValid()) dispatchMessage(&gGame, &message);
}

void PluginSession::fromOtherUser(const std::string& text) {
  ts3plugin_onPluginCommandEvent(kConnection, "vesk", text.c_str());
}

void PluginSession::playMission() {
  for (const char* text : {
           "setPlayerList:5,9,12,",
           "aliveStatus:1,",
           "setCurrentRadioList:300,1,radioA,1.0,455,2,radioB,0.5,",
           "setCurrentFrequencies:300,455,",
           "setHeadVector:0.0,1.0,0.0,",
           "update3DPositions:5,0,10.0,20.0,1.5,1.0,0,9,1,400.0,-50.0,2.0,0.6,1.0,0,12,0,3.0,4.0,0.0,0.8,0,",
       }) {
    fromGame(text);
  }
  for (std::size_t i = 0; i < std::size(kPlayers); ++i) {
    if (gChannels[i]) sim::endChannel(gChannels[i]);
    gChannels[i] = sim::startChannel(gSystem);
    ts3plugin_onFMODChannelCreatedEvent(kConnection, kPlayers[i], gChannels[i]->handle());
  }
}

bool PluginSession::missionIntact() {
  std::lock_guard<PlayerRegistry> guard(playerRegistry());
  for (ClientId player : kPlayers) {
    if (!playerRegistry().find(player)) return false;
  }
  return true;
}

void PluginSession::endInput() {
  for (const std::string& call : sim::deadHandleCalls()) {
    std::fprintf(stderr, "The plugin called the engine with %s\n", call.c_str());
    std::abort();
  }
  // Only live voice channels are mapped to speakers: the map would grow
  // with every channel that ended unnoticed. Ends the engine reported are
  // taken by the next thread that takes the registry's lock.
  {
    std::lock_guard<PlayerRegistry> registryGuard(playerRegistry());
    std::lock_guard<std::mutex> guard(channelClientLock());
    channelClientMap().forEach([](FMOD::Channel* channel, ClientId client) {
      sim::ChannelState state;
      if (!sim::channelState(channel, &state)) {
        std::fprintf(stderr, "The plugin kept an ended channel of client %d as a speaker's\n", client);
        std::abort();
      }
    });
  }
  // Every text the voice client hands over goes back to it.
  if (host_->outstandingAllocations() != 0) {
    std::fprintf(stderr, "The plugin kept %d texts of the voice client\n", host_->outstandingAllocations());
    std::abort();
  }
  host_->clearCalls();
}

}  // namespace vesk::fuzz
