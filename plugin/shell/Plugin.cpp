#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/MessageBox.h"
#include "platform/ProcessClock.h"
#include "plugin/core/ConnectionStatus.h"
#include "plugin/core/LogFile.h"
#include "plugin/core/ModuleHandle.h"
#include "plugin/core/PluginIdentity.h"
#include "plugin/exchange/ClientInfo.h"
#include "plugin/exchange/InboundCommands.h"
#include "plugin/exchange/Ts3CommManager.h"
#include "plugin/gamelink/PipeServer.h"
#include "plugin/gamelink/ProcedureRegistry.h"
#include "plugin/players/PlayerRegistry.h"
#include "plugin/players/ServerProcedures.h"
#include "plugin/players/SpeakerChannels.h"
#include "plugin/players/SpeakerOutput.h"
#include "plugin/pushtotalk/KeyboardManager.h"
#include "plugin/pushtotalk/PushToTalkManager.h"
#include "plugin/shell/ConnectionWorker.h"
#include "plugin/shell/EventGate.h"
#include "plugin/shell/ModuleEvents.h"
#include "plugin/shell/Plugin.h"
#include "plugin/shell/Procedures.h"
#include "plugin/voice/AudioEngine.h"
#include "plugin/voice/EngineHooks.h"
#include "plugin/voice/SoundLibrary.h"
#include "plugin/voice/VoicePath.h"
#include "plugin/voice/WaveSquawks.h"

namespace vesk {

namespace {

constexpr std::size_t kPathCapacity = 512;

// Set at load, and by ts3plugin_init; tells the unload hook whether the
// host ever started the plugin.
std::atomic<int> gPluginInitialised{0};
LogFile* gLog = nullptr;
ProcedureRegistry* gProcedures = nullptr;
KeyboardManager* gKeyboard = nullptr;
Ts3CommManager* gCommManager = nullptr;
PushToTalkManager* gPushToTalk = nullptr;
ConnectionWorker* gConnections = nullptr;
// Open from the end of ts3plugin_init to the start of ts3plugin_shutdown.
EventGate gEvents;
// The host may give the plugin command id before ts3plugin_init; the
// manager takes it when it is created.
std::mutex gPluginCommandIdLock;
std::optional<std::string> gPluginCommandId;  // guarded by gPluginCommandIdLock

// For a client that hands over voice frames: the plugin's own voice path,
// made by start-up and destroyed by shut-down, and the output that
// publishes the speakers' routes into it. The audio thread's events reach
// the path only through gVoice, counted in gVoiceEvents, so that shut-down
// can take it away and wait for the events inside without a lock.
VoicePath* gVoicePath = nullptr;
FrameSpeakerOutput* gFrameOutput = nullptr;
std::atomic<VoicePath*> gVoice{nullptr};
std::atomic<int> gVoiceEvents{0};
// The connection whose speakers the voice path serves: the current one,
// from the connection's establishment to its end.
std::atomic<ConnectionHandle> gVoiceConnection{0};

// Runs a host event's work while the plugin runs; from the start of
// shut-down on, the event returns at once.
template <typename Work>
void admit(Work work) {
  EventGate::Pass pass(gEvents);
  if (pass) work();
}

bool framesVoice() { return voiceClient().handsOverVoiceFrames(); }

void setLocalClientId(ClientId id) {
  Player& local = *gCommManager->getLocalPlayer();
  std::lock_guard<Player> guard(local);
  local.setClientId(id);
}

// Destroys every message server; each stops its threads first.
void destroyMessageServers() {
  for (std::size_t slot = 0; slot < kMessageServerSlots; ++slot) exchangeMessageServer(slot, nullptr);
}

void destroySoundLibrary() {
  std::lock_guard<std::mutex> guard(soundLibraryLock());
  soundLibrary().reset();
}

bool soundLibraryExists() {
  std::lock_guard<std::mutex> guard(soundLibraryLock());
  return soundLibrary() != nullptr;
}

// The game link's state as a line in the voice client's chat tab, where the
// user looks when the game does not reach the plugin.
void tellGameState(bool gameConnected) {
  voiceClient().printToCurrentTab(gameConnected ? "VESK: the game is connected" : "VESK: waiting for the game");
}

// Connection changes run on the connection worker, one at a time.
void connectionEstablished() {
  // Only one server tab can own the game link and the squawks.
  if (soundLibraryExists()) {
    platform::showMessageBox("You are running VESK with multiple TS3 tabs. This is unsupported and will most likely crash.",
                             "CRITICAL VESK WARNING", platform::kBoxStopIcon);
    return;
  }
  if (!framesVoice()) bindAudioEngine();  // the voice client may have loaded its engine since start-up
  gVoiceConnection = voiceClient().currentConnection();
  ClientId ownId = 0;
  if (HostError error = voiceClient().ownClientId(voiceClient().currentConnection(), &ownId)) {
    logHostError("The voice client did not tell the own client id on the new connection: %s", error);
  }
  setLocalClientId(ownId);
  destroyMessageServers();
  auto server = std::make_unique<PipeServer>(&tellGameState);
  // Returns once the pipe exists and its threads run, or without a pipe
  // (another voice client serves the game): the rest works without it, and
  // the next connection tries again.
  PipeServer* gameLink = nullptr;
  if (server->openMessageSource() == 1) {
    gameLink = server.get();
    exchangeMessageServer(0, std::move(server));
  }
  gPushToTalk->start(gameLink);
  // Built outside its lock: it may ask the host for the engine for seconds.
  std::unique_ptr<SquawkPlayer> library;
  if (framesVoice()) {
    library = std::make_unique<WaveSquawks>(voiceClient().currentConnection());
  } else {
    library = std::make_unique<SoundLibrary>();
  }
  std::lock_guard<std::mutex> guard(soundLibraryLock());
  soundLibrary().swap(library);
}

void disconnected() {
  gVoiceConnection = 0;
  destroyMessageServers();
  destroySoundLibrary();
  platform::pause(std::chrono::milliseconds(100));
  // No lock held across the join: the thread takes no registry lock, and no
  // one else starts it meanwhile (changes run one at a time).
  gPushToTalk->stop();
}

// The voice path for an audio-thread event of the connection, or null; the
// event is counted until release.
VoicePath* enterVoice(ConnectionHandle conn) {
  gVoiceEvents.fetch_add(1);
  VoicePath* path = gVoice.load();
  if (path && conn != gVoiceConnection.load()) path = nullptr;
  return path;
}

void leaveVoice() { gVoiceEvents.fetch_sub(1); }

void openVoicePath() {
  gVoicePath = new VoicePath;
  gFrameOutput = new FrameSpeakerOutput(gVoicePath->routes());
  setSpeakerOutput(gFrameOutput);
  gVoice = gVoicePath;
}

// After every record is gone. The audio thread's events inside finish
// first: each is one frame's work.
void closeVoicePath() {
  gVoice = nullptr;
  while (gVoiceEvents.load() != 0) std::this_thread::yield();
  setSpeakerOutput(nullptr);
  delete gFrameOutput;
  gFrameOutput = nullptr;
  delete gVoicePath;
  gVoicePath = nullptr;
}

}  // namespace

void onProcessAttach(void* module) {
  gPluginInitialised = 0;
  setModuleHandle(module);
}

void onProcessDetach() {
  if (gPluginInitialised != 0) return;
  char text[1024];
  std::snprintf(text, sizeof text,
                "VESK Plugin [%s] was not loaded by TeamSpeak!\nThis may be due to an incompatible TeamSpeak version, "
                "or the plugin was not enabled.",
                kPluginVersion);
  platform::showMessageBox(text, "VESK Message", platform::kBoxStopIcon | platform::kBoxSystemModal);
  gPluginInitialised = 1;
}

void startPlugin() {
  gLog = new LogFile(kLogFileName);
  setProcessLog(gLog);
  releaseIdentity();
  allowServerJoins();
  gPluginInitialised = 1;

  log("Plugin Version: %s", kPluginVersion);
  char versions[kPathCapacity] = {};
  voiceClient().describeVersions(versions, kPathCapacity);
  log("%s", versions);

  char appPath[kPathCapacity] = {};
  char resourcesPath[kPathCapacity] = {};
  char configPath[kPathCapacity] = {};
  char pluginPath[kPathCapacity] = {};
  voiceClient().appPath(appPath, kPathCapacity);
  voiceClient().resourcesPath(resourcesPath, kPathCapacity);
  voiceClient().configPath(configPath, kPathCapacity);
  voiceClient().pluginPath(pluginPath, kPathCapacity);
  log("App path: %s\nResources path: %s\nConfig path: %s\nPlugin path: %s", appPath, resourcesPath, configPath,
      pluginPath);
  if (framesVoice()) {
    openVoicePath();
  } else {
    bindAudioEngine();
  }

  gProcedures = new ProcedureRegistry;
  registerProcedures(*gProcedures);
  setProcedureRegistry(gProcedures);

  gKeyboard = new KeyboardManager;  // starts its polling thread
  setKeyboardManager(gKeyboard);

  gCommManager = new Ts3CommManager;
  {
    std::lock_guard<std::mutex> guard(gPluginCommandIdLock);
    if (gPluginCommandId) gCommManager->setPluginId(gPluginCommandId->c_str());
  }
  setDataManager(gCommManager);

  gPushToTalk = new PushToTalkManager(*gKeyboard);
  gPushToTalk->setPushToTalkKey(0);
  setPushToTalkManager(gPushToTalk);

  gConnections = new ConnectionWorker;

  // Before the game link can open: a server join on the link's thread writes
  // the identity too. A client that connects on its own never needs it.
  if (!voiceClient().connectsOnItsOwn()) readIdentity();
  gEvents.open();
  ClientId ownId = 0;
  voiceClient().ownClientId(voiceClient().currentConnection(), &ownId);
  // Loaded into a client that is already connected: connect now, as the
  // host will not report the connection again.
  if (ownId != 0 && voiceClient().currentConnection() != 0) {
    setLocalClientId(ownId);
    gConnections->run(&connectionEstablished);
  }
}

void stopPlugin() {
  // A server join waiting on the game link's thread would hold up its stop,
  // and with it a connection change and the event that waits for it.
  cancelServerJoins();
  // No event enters from now on, and none is left inside; none of the
  // plugin's locks is held meanwhile, as an event inside may need any.
  gEvents.close();
  delete gConnections;  // runs the changes still queued
  gConnections = nullptr;
  // The pipe threads and the keep-alive watchdog stop before anything they use goes.
  destroyMessageServers();
  setProcedureRegistry(nullptr);
  delete gProcedures;
  gProcedures = nullptr;
  // Its thread ends outside the registry lock, which the audio engine's
  // callbacks take.
  if (gPushToTalk) gPushToTalk->stop();

  {
    // The registry lock stays held until the exchange manager is gone, so
    // that no thread reaches a player record while they are torn down.
    PlayerRegistry& players = playerRegistry();
    std::lock_guard<PlayerRegistry> guard(players);
    players.clear();
    // The push-to-talk thread reads the keyboard reader: it ends first.
    setPushToTalkManager(nullptr);
    delete gPushToTalk;
    gPushToTalk = nullptr;
    setKeyboardManager(nullptr);
    delete gKeyboard;
    gKeyboard = nullptr;
    setDataManager(nullptr);
    destroySoundLibrary();
    delete gCommManager;  // stops the version thread, destroys the local player record
    gCommManager = nullptr;
    releaseIdentity();
  }
  forgetRemoteVersions();
  if (gVoicePath) closeVoicePath();
  gVoiceConnection = 0;
  // The engine runs on after the plugin is unloaded: none of our callbacks
  // may stay in it, and one it calls late finds the door closed.
  withdrawFromEngine();
  releaseAudioEngine();

  // What the limit on other users' lines still holds back, before the last line.
  if (gLog) gLog->reportSuppressed(true);
  log("Shutdown Complete");
  setProcessLog(nullptr);
  delete gLog;
  gLog = nullptr;
}

void setPluginCommandId(const char* commandId) {
  {
    // Kept for the next start-up, also when the plugin does not run.
    std::lock_guard<std::mutex> guard(gPluginCommandIdLock);
    gPluginCommandId = commandId ? std::optional<std::string>(commandId) : std::nullopt;
  }
  admit([commandId] {
    if (IDataManager* manager = dataManager()) manager->setPluginId(commandId);
  });
}

void onPluginCommand(ConnectionHandle conn, const char* command, std::optional<ClientId> sender) {
  admit([&] {
    if (IDataManager* manager = dataManager()) manager->processPluginCommand(conn, command, sender);
  });
}

// The plugin always works on the host's current server connection.
void onConnectStatusChange(int newStatus) {
  admit([newStatus] {
    if (newStatus == kStatusConnectionEstablished) gConnections->run(&connectionEstablished);
    if (newStatus == kStatusDisconnected) gConnections->run(&disconnected);
  });
}

void onPlaybackShutdownComplete(ConnectionHandle conn) {
  admit([conn] {
    onPlaybackShutdown(conn);  // nothing of that connection's engine is called again
    destroySoundLibrary();
  });
}

void onTalkStatusEvent(int status, ClientId clientId) {
  admit([status, clientId] { onTalkStatusChange(status, clientId); });
}

void onVoiceChannelCreated(ConnectionHandle conn, ClientId clientId, FMOD_CHANNEL* channel) {
  admit([conn, clientId, channel] { onSpeakerChannelCreated(conn, clientId, FMOD::Channel::fromHandle(channel)); });
}

// The voice path follows the tab the user works in, as every host call
// does, while a connection is up.
void onCurrentConnectionChanged(ConnectionHandle conn) {
  admit([conn] {
    if (gVoiceConnection.load() != 0) gVoiceConnection = conn;
  });
}

void onPlaybackVoice(ConnectionHandle conn, ClientId client, short* samples, int sampleCount, int channels) {
  if (VoicePath* path = enterVoice(conn)) path->processPlaybackVoice(client, samples, sampleCount, channels);
  leaveVoice();
}

void onPostProcessVoice(ConnectionHandle conn, ClientId client, short* samples, int sampleCount, int channels,
                        const unsigned* speakers, unsigned* fillMask) {
  if (VoicePath* path = enterVoice(conn)) {
    path->processPostProcessVoice(client, samples, sampleCount, channels, speakers, fillMask);
  }
  leaveVoice();
}

char* describeClient(ConnectionHandle conn, ClientId client) {
  char* text = nullptr;
  admit([&] {
    if (conn == voiceClient().currentConnection()) text = describeClientState(client);
  });
  return text;
}

}  // namespace vesk
