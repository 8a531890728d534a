#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/MessageBox.h"
#include "platform/ProcessClock.h"
#include "plugin/core/ConnectionStatus.h"
#include "plugin/core/LogFile.h"
#include "plugin/core/ModuleHandle.h"
#include "plugin/core/PluginIdentity.h"
#include "plugin/exchange/InboundCommands.h"
#include "plugin/exchange/Ts3CommManager.h"
#include "plugin/gamelink/PipeServer.h"
#include "plugin/gamelink/ProcedureRegistry.h"
#include "plugin/players/PlayerRegistry.h"
#include "plugin/players/ServerProcedures.h"
#include "plugin/players/SpeakerChannels.h"
#include "plugin/pushtotalk/KeyboardManager.h"
#include "plugin/pushtotalk/PushToTalkManager.h"
#include "plugin/shell/ConnectionWorker.h"
#include "plugin/shell/EventGate.h"
#include "plugin/shell/ModuleEvents.h"
#include "plugin/shell/PluginExports.h"
#include "plugin/shell/Procedures.h"
#include "plugin/voice/AudioEngine.h"
#include "plugin/voice/EngineHooks.h"
#include "plugin/voice/SoundLibrary.h"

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

// Runs a host event's work while the plugin runs; from the start of
// shut-down on, the event returns at once.
template <typename Work>
void admit(Work work) {
  EventGate::Pass pass(gEvents);
  if (pass) work();
}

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

// Connection changes run on the connection worker, one at a time.
void connectionEstablished() {
  // Only one server tab can own the game link and the squawks.
  if (soundLibraryExists()) {
    platform::showMessageBox("You are running VESK with multiple TS3 tabs. This is unsupported and will most likely crash.",
                             "CRITICAL VESK WARNING", platform::kBoxStopIcon);
    return;
  }
  bindAudioEngine();  // the voice client may have loaded its engine since start-up
  ClientId ownId = 0;
  if (HostError error = host.getOwnClientId(host.getCurrentConnection(), &ownId)) {
    logHostError("The voice client did not tell the own client id on the new connection: %s", error);
  }
  setLocalClientId(ownId);
  destroyMessageServers();
  auto server = std::make_unique<PipeServer>();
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
  auto library = std::make_unique<SoundLibrary>();
  std::lock_guard<std::mutex> guard(soundLibraryLock());
  soundLibrary().swap(library);
}

void disconnected() {
  destroyMessageServers();
  destroySoundLibrary();
  platform::pause(std::chrono::milliseconds(100));
  // No lock held across the join: the thread takes no registry lock, and no
  // one else starts it meanwhile (changes run one at a time).
  gPushToTalk->stop();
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

}  // namespace vesk

using namespace vesk;

const char* ts3plugin_name() { return kPluginName; }
const char* ts3plugin_version() { return kPluginVersion; }
int ts3plugin_apiVersion() { return kPluginApiVersion; }
const char* ts3plugin_author() { return kPluginAuthor; }
const char* ts3plugin_description() { return kPluginDescription; }
const char* ts3plugin_commandKeyword() { return kCommandKeyword; }
int ts3plugin_requestAutoload() { return 1; }
const char* ts3plugin_infoTitle() { return nullptr; }

void ts3plugin_setFunctionPointers(const HostFunctionTable functions) { host = functions; }

int ts3plugin_init() {
  gLog = new LogFile(kLogFileName);
  setProcessLog(gLog);
  releaseIdentity();
  allowServerJoins();
  gPluginInitialised = 1;

  log("Plugin Version: %s", kPluginVersion);
  log("Client API Version: %d, Plugin API Version: %d", host.getHostApiVersion(), kPluginApiVersion);

  char appPath[kPathCapacity] = {};
  char resourcesPath[kPathCapacity] = {};
  char configPath[kPathCapacity] = {};
  char pluginPath[kPathCapacity] = {};
  host.getAppPath(appPath, kPathCapacity);
  host.getResourcesPath(resourcesPath, kPathCapacity);
  host.getConfigPath(configPath, kPathCapacity);
  host.getPluginPath(pluginPath, kPathCapacity);
  log("App path: %s\nResources path: %s\nConfig path: %s\nPlugin path: %s", appPath, resourcesPath, configPath,
      pluginPath);
  bindAudioEngine();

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
  // the identity too.
  readIdentity();
  gEvents.open();
  ClientId ownId = 0;
  host.getOwnClientId(host.getCurrentConnection(), &ownId);
  // Loaded into a client that is already connected: connect now, as the
  // host will not report the connection again.
  if (ownId != 0 && host.getCurrentConnection() != 0) {
    setLocalClientId(ownId);
    gConnections->run(&connectionEstablished);
  }
  return 0;
}

void ts3plugin_shutdown() {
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

void ts3plugin_infoData(std::uint64_t, std::uint64_t, int, char**) {}
void ts3plugin_freeMemory(void*) {}
void ts3plugin_currentServerConnectionChanged(std::uint64_t) {}

void ts3plugin_registerPluginCommandID(const char* commandID) {
  {
    // Kept for the next start-up, also when the plugin does not run.
    std::lock_guard<std::mutex> guard(gPluginCommandIdLock);
    gPluginCommandId = commandID ? std::optional<std::string>(commandID) : std::nullopt;
  }
  admit([commandID] {
    if (IDataManager* manager = dataManager()) manager->setPluginId(commandID);
  });
}

// The plugin name is not used: only this plugin's commands arrive here.
void ts3plugin_onPluginCommandEvent(std::uint64_t conn, const char*, const char* pluginCommand) {
  admit([&] {
    if (IDataManager* manager = dataManager()) manager->processPluginCommand(conn, pluginCommand);
  });
}

// The handle and error number given are not used: the plugin always works on
// the host's current server connection.
void ts3plugin_onConnectStatusChangeEvent(std::uint64_t, int newStatus, unsigned int) {
  admit([newStatus] {
    if (newStatus == kStatusConnectionEstablished) gConnections->run(&connectionEstablished);
    if (newStatus == kStatusDisconnected) gConnections->run(&disconnected);
  });
}

void ts3plugin_onPlaybackShutdownCompleteEvent(std::uint64_t conn) {
  admit([conn] {
    onPlaybackShutdown(conn);  // nothing of that connection's engine is called again
    destroySoundLibrary();
  });
}

// The handle and the whisper flag are not used: talk events of the current
// connection drive the speakers.
void ts3plugin_onTalkStatusChangeEvent(std::uint64_t, int status, int, ClientId clientId) {
  admit([status, clientId] { onTalkStatusChange(status, clientId); });
}

void ts3plugin_onFMODChannelCreatedEvent(std::uint64_t conn, ClientId clientId, FMOD_CHANNEL* channel) {
  admit([conn, clientId, channel] { onSpeakerChannelCreated(conn, clientId, FMOD::Channel::fromHandle(channel)); });
}
