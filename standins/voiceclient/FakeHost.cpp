/*
 * Implements FakeHost and the function tables it hands to the plugin. Each table entry is a static
 * member of FakeHostSlots, which reaches the current FakeHost through a global pointer, records
 * the call, checks for a programmed error, then answers from state guarded by one mutex and
 * forwards side effects to the HostSink. Texts and arrays handed back are malloc'd copies tracked
 * in allocations_ until the plugin frees them through the table or the host is destroyed. Connect
 * and disconnect go through scheduleStatus, which either calls the status sink on the caller's
 * thread or queues timed events for the delivery thread. Holds and delays in record let a test
 * stall any slot.
 */
#include "standins/voiceclient/FakeHost.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vesk::sim {

namespace {
// Set by each constructor, so the FakeHost built last answers every table; read atomically because
// plugin threads call in while tests create and destroy hosts.
std::atomic<FakeHost*> gCurrent{nullptr};

// Walks a zero-terminated id list into blank-separated text, e.g. {3, 9, 0} gives "3 9"; a null
// pointer or an immediate 0 gives "".
std::string idList(const ClientId* ids) {
  std::string text;
  for (; ids && *ids != 0; ++ids) {
    if (!text.empty()) text += ' ';
    text += std::to_string(*ids);
  }
  return text;
}

// Keeps recorded argument texts readable when the plugin passes null, and makes null lookups find
// the key "(null)".
std::string orNull(const char* text) { return text ? text : "(null)"; }

// snprintf truncates to capacity - 1 characters and always terminates, so a short plugin buffer
// gets a cut path rather than an overrun; capacity 0 leaves the buffer untouched.
void copyPath(const std::string& path, char* buffer, std::size_t capacity) {
  if (capacity == 0) return;
  std::snprintf(buffer, capacity, "%s", path.c_str());
}
}  // namespace

// The table's functions. Recorded argument texts, per slot:
//   3 "code"            4 ""                 19 "conn"        31 "conn,name"
//   40 "conn,client,x,y,z" (floats with %g)
//   41 "conn,identity,address,port,nickname,channel path entries...,channelPassword,serverPassword"
//   42 "conn,quitMessage"                    59/60 "conn,ids"
//   64 "conn"           66 "conn,property"   67 "conn,property,value"
//   68 "conn,property,text"                  69 "conn"        72 "conn,client,property"
//   74 "conn,client"    85 "conn,channel"    92 "conn"
//   163-167 ""          168 ""               172 "conn,pluginId,command,targetMode"
// The API 26 table records under its own slot numbers, alike where the
// operation is the same (4 is its getErrorMessage, 64/65 its mutes, 73 the
// own id, 75-78 the own variables, 81, 83, 94, 101, 179-181, 183, 187), and:
//   0 ""                25 "conn,path,loop"  27 "conn,handle"
//   43 "conn,handle,x,y,z"                   182 "pluginId"   185 "text"
//   204 "tab,label,address,serverPassword,nickname,channel,channelPassword,
//        captureProfile,playbackProfile,hotkeyProfile,soundProfile,identity,oneTimeKey,phoneticName"
// Null texts read "(null)".
struct FakeHostSlots {
  // The table entries are plain function pointers with no context argument, so every entry reaches
  // its host through the global current one; this aborts if none is alive.
  static FakeHost& host() { return FakeHost::current(); }

  template <int Slot>
  static HostError getErrorMessage(HostError code, char** text) {
    // Never consults errorFor and always succeeds; the text is a tracked allocation the plugin
    // must hand back through freeMemory, or outstandingAllocations stays above zero.
    host().record(Slot, std::to_string(code));
    *text = host().hostText("fake host error " + std::to_string(code));
    return 0;
  }
  template <int Slot>
  static HostError freeMemory(void* pointer) {
    host().record(Slot, "");
    // Only pointers from hostBytes are known, so freeing a foreign pointer, or the same one twice,
    // returns 1 and frees nothing.
    return host().release(pointer) ? 0 : 1;
  }
  static HostError getAudioSystem(ConnectionHandle conn, FMOD::System** system) {
    host().record(19, std::to_string(conn));
    if (HostError error = host().errorFor(19)) return error;
    std::lock_guard<std::mutex> guard(host().mutex_);
    *system = host().audioSystem_;
    return 0;
  }
  template <int Slot>
  static HostError getPreProcessorConfigValue(ConnectionHandle conn, const char* name, char** text) {
    host().record(Slot, std::to_string(conn) + "," + orNull(name));
    if (HostError error = host().errorFor(Slot)) return error;
    std::string value;
    {
      std::lock_guard<std::mutex> guard(host().mutex_);
      auto found = host().preProcessorValues_.find(orNull(name));
      // Unknown names fail before anything is allocated, and the out parameter is left untouched.
      if (found == host().preProcessorValues_.end()) return 1538;  // no such setting
      value = found->second;
    }
    *text = host().hostText(value);
    return 0;
  }
  static HostError startConnection(ConnectionHandle conn, const char* identity, const char* address, unsigned port,
                                   const char* nickname, const char** defaultChannel, const char* channelPassword,
                                   const char* serverPassword) {
    std::string args = std::to_string(conn) + "," + orNull(identity) + "," + orNull(address) + "," +
                       std::to_string(port) + "," + orNull(nickname) + ",";
    // The default channel is a null-terminated array of path entries; the terminator is recorded
    // too. For {"Lobby", "Sub", nullptr} this appends "Lobby,Sub,(null),", and a null array
    // appends nothing.
    for (const char** entry = defaultChannel; entry; ++entry) {
      args += orNull(*entry) + ",";
      if (!*entry) break;
    }
    host().record(41, args + orNull(channelPassword) + "," + orNull(serverPassword));
    if (HostError error = host().errorFor(41)) return error;
    // The result is ignored: without status reporting a connect leaves slot 92 as programmed.
    host().scheduleStatus(4);
    return 0;
  }
  template <int Slot>
  static HostError stopConnection(ConnectionHandle conn, const char* quitMessage) {
    // The status changes before the call is recorded: when events are not reported, the status
    // jumps straight to statusAfterDisconnect; in within-calls mode the sink has already run. A
    // hold or delay on this slot therefore stalls after the disconnect has taken effect. This slot
    // never consults errorFor.
    if (!host().scheduleStatus(0)) {
      std::lock_guard<std::mutex> guard(host().mutex_);
      host().connectionStatus_ = host().statusAfterDisconnect_;
    }
    host().record(Slot, std::to_string(conn) + "," + orNull(quitMessage));
    return 0;
  }
  static HostError setClient3DPosition(ConnectionHandle conn, ClientId client, const HostVector* position,
                                       const void*) {
    char args[160];
    // A 160-byte buffer holds the formatted text; snprintf truncates anything longer instead of
    // overflowing.
    std::snprintf(args, sizeof args, "%llu,%u,%g,%g,%g", static_cast<unsigned long long>(conn), client,
                  position->x, position->y, position->z);
    host().record(40, args);
    if (HostError error = host().errorFor(40)) return error;
    // The sink pointer is copied out under the lock, so a concurrent setSink cannot destroy the
    // HostSink while it is being called here.
    if (auto sink = host().sink(); sink && sink->voicePosition) sink->voicePosition(client, *position);
    return 0;
  }
  template <int Slot>
  static HostError muteClients(ConnectionHandle conn, const ClientId* ids, const char*) {
    host().record(Slot, std::to_string(conn) + "," + idList(ids));
    if (HostError error = host().errorFor(Slot)) return error;
    muted(ids, true);
    return 0;
  }
  template <int Slot>
  static HostError unmuteClients(ConnectionHandle conn, const ClientId* ids, const char*) {
    host().record(Slot, std::to_string(conn) + "," + idList(ids));
    if (HostError error = host().errorFor(Slot)) return error;
    muted(ids, false);
    return 0;
  }
  // Copies the zero-terminated list into a vector before calling the sink; when no sink or no
  // clientsMuted is set, the list is not even read.
  static void muted(const ClientId* ids, bool on) {
    auto sink = host().sink();
    if (!sink || !sink->clientsMuted) return;
    std::vector<ClientId> clients;
    for (; ids && *ids != 0; ++ids) clients.push_back(*ids);
    sink->clientsMuted(clients, on);
  }
  template <int Slot>
  static HostError getOwnClientId(ConnectionHandle conn, ClientId* id) {
    host().record(Slot, std::to_string(conn));
    if (HostError error = host().errorFor(Slot)) return error;
    std::lock_guard<std::mutex> guard(host().mutex_);
    // The id is refused while either the id or the connection handle is 0, so a test must set both
    // before slot 64 succeeds.
    if (host().ownClientId_ == 0 || host().connection_ == 0) return FakeHost::kNotConnected;
    *id = host().ownClientId_;
    return 0;
  }
  template <int Slot>
  static HostError getOwnPropertyAsText(ConnectionHandle conn, std::size_t property, char** text) {
    // The property number is only recorded; every property answers the own nickname.
    host().record(Slot, std::to_string(conn) + "," + std::to_string(property));
    if (HostError error = host().errorFor(Slot)) return error;
    std::string nickname;
    {
      std::lock_guard<std::mutex> guard(host().mutex_);
      nickname = host().ownNickname_;
    }
    *text = host().hostText(nickname);
    return 0;
  }
  template <int Slot>
  static HostError setOwnPropertyAsInt(ConnectionHandle conn, std::size_t property, int value) {
    host().record(Slot, std::to_string(conn) + "," + std::to_string(property) + "," + std::to_string(value));
    if (HostError error = host().errorFor(Slot)) return error;
    if (auto sink = host().sink(); sink && sink->ownIntProperty) sink->ownIntProperty(property, value);
    return 0;
  }
  template <int Slot>
  static HostError getClientPropertyAsText(ConnectionHandle conn, ClientId client, std::size_t property,
                                           char** text) {
    // Every property answers the nickname, and a client without a set nickname gets 512 with
    // nothing allocated.
    host().record(Slot, std::to_string(conn) + "," + std::to_string(client) + "," + std::to_string(property));
    if (HostError error = host().errorFor(Slot)) return error;
    std::string nickname;
    {
      std::lock_guard<std::mutex> guard(host().mutex_);
      auto found = host().clientNicknames_.find(client);
      if (found == host().clientNicknames_.end()) return 512;  // no such client
      nickname = found->second;
    }
    *text = host().hostText(nickname);
    return 0;
  }
  template <int Slot>
  static HostError getChannelOfClient(ConnectionHandle conn, ClientId client, std::uint64_t* channel) {
    host().record(Slot, std::to_string(conn) + "," + std::to_string(client));
    if (HostError error = host().errorFor(Slot)) return error;
    std::lock_guard<std::mutex> guard(host().mutex_);
    auto found = host().channelOf_.find(client);
    if (found == host().channelOf_.end()) return 512;
    *channel = found->second;
    return 0;
  }
  template <int Slot>
  static HostError getChannelClients(ConnectionHandle conn, std::uint64_t channel, ClientId** clients) {
    host().record(Slot, std::to_string(conn) + "," + std::to_string(channel));
    if (HostError error = host().errorFor(Slot)) return error;
    std::vector<ClientId> ids;
    {
      std::lock_guard<std::mutex> guard(host().mutex_);
      auto found = host().channelClients_.find(channel);
      if (found == host().channelClients_.end()) return 768;  // no such channel
      ids = found->second;
    }
    // Appends the 0 terminator the plugin scans for: channel clients {5, 7} come back as three
    // entries, 5, 7, 0, in one tracked allocation.
    ids.push_back(0);
    *clients = static_cast<ClientId*>(host().hostBytes(ids.data(), ids.size() * sizeof(ClientId)));
    return 0;
  }
  template <int Slot>
  static HostError getConnectionStatus(ConnectionHandle conn, int* status) {
    host().record(Slot, std::to_string(conn));
    if (HostError error = host().errorFor(Slot)) return error;
    std::lock_guard<std::mutex> guard(host().mutex_);
    *status = host().connectionStatus_;
    return 0;
  }
  template <int Slot>
  static HostError setOwnPropertyAsText(ConnectionHandle conn, std::size_t property, const char* text) {
    host().record(Slot, std::to_string(conn) + "," + std::to_string(property) + "," + orNull(text));
    // Records and reports the programmed error only; no sink is told about text properties.
    return host().errorFor(Slot);
  }
  template <int Slot>
  static HostError applyOwnPropertyChanges(ConnectionHandle conn, const char*) {
    host().record(Slot, std::to_string(conn));
    if (HostError error = host().errorFor(Slot)) return error;
    if (auto sink = host().sink(); sink && sink->ownChangesApplied) sink->ownChangesApplied();
    return 0;
  }
  static int getHostApiVersion() {
    // Neither this nor the path getters consult errorFor, so failSlot has no effect on slots 163
    // to 167.
    host().record(163, "");
    std::lock_guard<std::mutex> guard(host().mutex_);
    return host().apiVersion_;
  }
  // Path is the index in setPaths: app, resources, config, plugin.
  template <int Slot, int Path>
  static void getPath(char* buffer, std::size_t capacity) {
    host().record(Slot, "");
    std::lock_guard<std::mutex> guard(host().mutex_);
    // Path selects the entry set by setPaths: 0 app, 1 resources, 2 config, 3 plugin.
    copyPath(host().paths_[Path], buffer, capacity);
  }
  template <int Slot>
  static void getPluginPathOf(char* buffer, std::size_t capacity, const char* pluginId) {
    host().record(Slot, orNull(pluginId));
    std::lock_guard<std::mutex> guard(host().mutex_);
    // The plugin id is only recorded; every id gets the one plugin path.
    copyPath(host().paths_[3], buffer, capacity);
  }
  template <int Slot>
  static ConnectionHandle getCurrentConnection() {
    host().record(Slot, "");
    std::lock_guard<std::mutex> guard(host().mutex_);
    return host().connection_;
  }
  // Returns nothing, as the voice client's does.
  template <int Slot>
  static void sendPluginCommand(ConnectionHandle conn, const char* pluginId, const char* command, int targetMode,
                                const ClientId* targets, const char*) {
    host().record(Slot, std::to_string(conn) + "," + orNull(pluginId) + "," + orNull(command) + "," +
                           std::to_string(targetMode));
    // The command is not checked against errorFor and returns nothing, so the sink sees every
    // call.
    if (auto sink = host().sink(); sink && sink->pluginCommand) {
      std::vector<ClientId> ids;
      for (; targets && *targets != 0; ++targets) ids.push_back(*targets);
      sink->pluginCommand(targetMode, ids, orNull(command));
    }
  }

  // API 26 only.
  static HostError getClientLibVersion(char** text) {
    host().record(0, "");
    std::string version;
    {
      std::lock_guard<std::mutex> guard(host().mutex_);
      version = host().clientLibVersion_;
    }
    *text = host().hostText(version);
    return 0;
  }
  static HostError playWaveFileHandle(ConnectionHandle conn, const char* path, int loop, WaveHandle* handle) {
    host().record(25, std::to_string(conn) + "," + orNull(path) + "," + std::to_string(loop));
    if (HostError error = host().errorFor(25)) return error;
    WaveHandle played = 0;
    {
      std::lock_guard<std::mutex> guard(host().mutex_);
      // Pre-incremented from 0, so the first handle is 1, the next 2, and handles are never reused
      // within one host.
      played = ++host().lastWave_;
      host().openWaves_.push_back(played);
    }
    *handle = played;
    if (auto sink = host().sink(); sink && sink->wavePlayed) sink->wavePlayed(played, orNull(path));
    return 0;
  }
  static HostError closeWaveFileHandle(ConnectionHandle conn, WaveHandle handle) {
    host().record(27, std::to_string(conn) + "," + std::to_string(handle));
    {
      std::lock_guard<std::mutex> guard(host().mutex_);
      auto& open = host().openWaves_;
      auto found = std::find(open.begin(), open.end(), handle);
      // A handle not open, such as one already closed, fails without calling waveClosed.
      if (found == open.end()) return 1799;  // no such wave
      open.erase(found);
    }
    if (auto sink = host().sink(); sink && sink->waveClosed) sink->waveClosed(handle);
    return 0;
  }
  static void printMessageToCurrentTab(const char* text) {
    host().record(185, orNull(text));
    if (auto sink = host().sink(); sink && sink->chatLine) sink->chatLine(orNull(text));
  }
  static HostError guiConnect(int tab, const char* label, const char* address, const char* serverPassword,
                              const char* nickname, const char* channel, const char* channelPassword,
                              const char* captureProfile, const char* playbackProfile, const char* hotkeyProfile,
                              const char* soundProfile, const char* identity, const char* oneTimeKey,
                              const char* phoneticName, ConnectionHandle* conn) {
    host().record(204, std::to_string(tab) + "," + orNull(label) + "," + orNull(address) + "," +
                           orNull(serverPassword) + "," + orNull(nickname) + "," + orNull(channel) + "," +
                           orNull(channelPassword) + "," + orNull(captureProfile) + "," + orNull(playbackProfile) +
                           "," + orNull(hotkeyProfile) + "," + orNull(soundProfile) + "," + orNull(identity) + "," +
                           orNull(oneTimeKey) + "," + orNull(phoneticName));
    if (HostError error = host().errorFor(204)) return error;
    // Hands back the handle the tab already had, then schedules a disconnect and a connect in that
    // order. With threaded reporting both land in the queue, and since only the front event is
    // waited on, status 4 is always delivered after status 0, even when connectDelay is shorter
    // than disconnectDelay.
    ConnectionHandle current = 0;
    {
      std::lock_guard<std::mutex> guard(host().mutex_);
      current = host().connection_;
    }
    *conn = current;
    // The tab leaves its server and connects to the new one.
    host().scheduleStatus(0);
    host().scheduleStatus(4);
    return 0;
  }

  // A slot of the API 26 table that the plugin must not call.
  template <std::size_t Slot>
  static HostError trap() {
    // Records the violation and returns 0, so the plugin goes on running and the test finds the
    // slot in trappedSlots.
    host().trapped(static_cast<int>(Slot));
    return 0;
  }
  template <std::size_t... Slots>
  static void fillTraps(HostFunctionTable26& table, std::index_sequence<Slots...>) {
    // Treats the table as kHostSlotCount26 consecutive pointer-sized entries and writes trap<N>
    // into entry N byte by byte, so each trap reports its own index.
    auto* bytes = reinterpret_cast<unsigned char*>(&table);
    ((void)[&] {
       HostError (*slot)() = &trap<Slots>;
       std::memcpy(bytes + Slots * sizeof(void*), &slot, sizeof slot);
     }(),
     ...);
  }
};

// Replaces any earlier current host; that host's tables then reach this one.
FakeHost::FakeHost() { gCurrent.store(this); }

// The delivery thread is stopped and joined before the global pointer is cleared, because a status
// sink running on it may call back into the host through current() and would otherwise abort.
FakeHost::~FakeHost() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  statusChanged_.notify_all();
  if (statusThread_.joinable()) statusThread_.join();
  FakeHost* self = this;
  // Clears the pointer only if it is still this host, so destroying an older host does not detach
  // a newer one.
  gCurrent.compare_exchange_strong(self, nullptr);
  // Texts and arrays the plugin never freed are released here, so pointers it still holds dangle
  // afterwards.
  for (void* pointer : allocations_) std::free(pointer);
}

FakeHost& FakeHost::current() {
  FakeHost* host = gCurrent.load();
  if (!host) {
    std::fputs("FakeHost: a host function was called with no FakeHost alive\n", stderr);
    std::abort();
  }
  return *host;
}

HostFunctionTable FakeHost::table() const {
  using S = FakeHostSlots;
  // Value-initialised, so every slot not assigned below stays a null pointer.
  HostFunctionTable table{};
  table.getErrorMessage = &S::getErrorMessage<3>;
  table.freeMemory = &S::freeMemory<4>;
  table.getAudioSystem = &S::getAudioSystem;
  table.getPreProcessorConfigValue = &S::getPreProcessorConfigValue<31>;
  table.setClient3DPosition = &S::setClient3DPosition;
  table.startConnection = &S::startConnection;
  table.stopConnection = &S::stopConnection<42>;
  table.muteClients = &S::muteClients<59>;
  table.unmuteClients = &S::unmuteClients<60>;
  table.getOwnClientId = &S::getOwnClientId<64>;
  table.getOwnPropertyAsText = &S::getOwnPropertyAsText<66>;
  table.setOwnPropertyAsInt = &S::setOwnPropertyAsInt<67>;
  table.getClientPropertyAsText = &S::getClientPropertyAsText<72>;
  table.getChannelOfClient = &S::getChannelOfClient<74>;
  table.getChannelClients = &S::getChannelClients<85>;
  table.getConnectionStatus = &S::getConnectionStatus<92>;
  table.setOwnPropertyAsText = &S::setOwnPropertyAsText<68>;
  table.applyOwnPropertyChanges = &S::applyOwnPropertyChanges<69>;
  table.getHostApiVersion = &S::getHostApiVersion;
  table.getAppPath = &S::getPath<164, 0>;
  table.getResourcesPath = &S::getPath<165, 1>;
  table.getConfigPath = &S::getPath<166, 2>;
  table.getPluginPath = &S::getPath<167, 3>;
  table.getCurrentConnection = &S::getCurrentConnection<168>;
  table.sendPluginCommand = &S::sendPluginCommand<172>;
  return table;
}

HostFunctionTable26 FakeHost::table26() const {
  using S = FakeHostSlots;
  HostFunctionTable26 table{};
  // Must run before the named assignments: it overwrites every entry, and the assignments then
  // replace the permitted slots, leaving traps only where the plugin must not call.
  S::fillTraps(table, std::make_index_sequence<kHostSlotCount26>());
  table.getClientLibVersion = &S::getClientLibVersion;
  table.getErrorMessage = &S::getErrorMessage<4>;
  table.freeMemory = &S::freeMemory<5>;
  table.playWaveFileHandle = &S::playWaveFileHandle;
  table.closeWaveFileHandle = &S::closeWaveFileHandle;
  table.getPreProcessorConfigValue = &S::getPreProcessorConfigValue<34>;
  table.stopConnection = &S::stopConnection<47>;
  table.requestMuteClients = &S::muteClients<64>;
  table.requestUnmuteClients = &S::unmuteClients<65>;
  table.getClientID = &S::getOwnClientId<73>;
  table.getClientSelfVariableAsString = &S::getOwnPropertyAsText<75>;
  table.setClientSelfVariableAsInt = &S::setOwnPropertyAsInt<76>;
  table.setClientSelfVariableAsString = &S::setOwnPropertyAsText<77>;
  table.flushClientSelfUpdates = &S::applyOwnPropertyChanges<78>;
  table.getClientVariableAsString = &S::getClientPropertyAsText<81>;
  table.getChannelOfClient = &S::getChannelOfClient<83>;
  table.getChannelClientList = &S::getChannelClients<94>;
  table.getConnectionStatus = &S::getConnectionStatus<101>;
  table.getAppPath = &S::getPath<179, 0>;
  table.getResourcesPath = &S::getPath<180, 1>;
  table.getConfigPath = &S::getPath<181, 2>;
  table.getPluginPath = &S::getPluginPathOf<182>;
  table.getCurrentServerConnectionHandlerID = &S::getCurrentConnection<183>;
  table.printMessageToCurrentTab = &S::printMessageToCurrentTab;
  table.sendPluginCommand = &S::sendPluginCommand<187>;
  table.guiConnect = &S::guiConnect;
  return table;
}

void FakeHost::setConnection(ConnectionHandle connection) {
  std::lock_guard<std::mutex> guard(mutex_);
  connection_ = connection;
}

void FakeHost::setOwnClientId(ClientId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  ownClientId_ = id;
}

void FakeHost::setClientLibVersion(const std::string& version) {
  std::lock_guard<std::mutex> guard(mutex_);
  clientLibVersion_ = version;
}

std::vector<int> FakeHost::trappedSlots() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return trapped_;
}

std::vector<WaveHandle> FakeHost::openWaves() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return openWaves_;
}

void FakeHost::trapped(int slot) {
  std::fprintf(stderr, "FakeHost: the plugin called slot %d of the API 26 table, which it must not\n", slot);
  std::lock_guard<std::mutex> guard(mutex_);
  trapped_.push_back(slot);
}

void FakeHost::setApiVersion(int version) {
  std::lock_guard<std::mutex> guard(mutex_);
  apiVersion_ = version;
}

void FakeHost::setPaths(const std::string& app, const std::string& resources, const std::string& config,
                        const std::string& plugin) {
  std::lock_guard<std::mutex> guard(mutex_);
  paths_[0] = app;
  paths_[1] = resources;
  paths_[2] = config;
  paths_[3] = plugin;
}

void FakeHost::setAudioSystem(FMOD::System* system) {
  std::lock_guard<std::mutex> guard(mutex_);
  audioSystem_ = system;
}

void FakeHost::setOwnNickname(const std::string& nickname) {
  std::lock_guard<std::mutex> guard(mutex_);
  ownNickname_ = nickname;
}

void FakeHost::setClientNickname(ClientId client, const std::string& nickname) {
  std::lock_guard<std::mutex> guard(mutex_);
  clientNicknames_[client] = nickname;
}

void FakeHost::setChannelOf(ClientId client, std::uint64_t channel) {
  std::lock_guard<std::mutex> guard(mutex_);
  channelOf_[client] = channel;
}

void FakeHost::setChannelClients(std::uint64_t channel, std::vector<ClientId> clients) {
  std::lock_guard<std::mutex> guard(mutex_);
  channelClients_[channel] = std::move(clients);
}

void FakeHost::setPreProcessorValue(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> guard(mutex_);
  preProcessorValues_[name] = value;
}

void FakeHost::setConnectionStatus(int status, int statusAfterDisconnect) {
  std::lock_guard<std::mutex> guard(mutex_);
  connectionStatus_ = status;
  statusAfterDisconnect_ = statusAfterDisconnect;
}

void FakeHost::reportStatusEvents(StatusEventSink sink, std::chrono::milliseconds disconnectDelay,
                                  std::chrono::milliseconds connectDelay) {
  std::lock_guard<std::mutex> guard(mutex_);
  statusSink_ = sink;
  disconnectDelay_ = disconnectDelay;
  connectDelay_ = connectDelay;
  statusWithinCalls_ = false;
  // The thread is started once; later calls only change sink and delays. It also clears
  // within-calls mode, so later connects and disconnects are queued again.
  if (!statusThread_.joinable()) statusThread_ = std::thread([this] { deliverStatusEvents(); });
}

void FakeHost::reportStatusEventsWithinCalls(StatusEventSink sink) {
  std::lock_guard<std::mutex> guard(mutex_);
  statusSink_ = sink;
  // No thread is started; events already queued by a running delivery thread are still delivered,
  // while new ones go through the caller's thread.
  statusWithinCalls_ = true;
}

bool FakeHost::waitForStatusEvents(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // In within-calls mode the pending count never rises, so this returns true at once.
  return statusChanged_.wait_for(lock, timeout, [this] { return statusEventsPending_ == 0; });
}

bool FakeHost::scheduleStatus(int status) {
  {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!statusSink_) return false;
    // The sink and connection are copied and the lock dropped before the call, so the plugin's
    // handler may call back into the host on the same thread without deadlock.
    if (statusWithinCalls_) {
      connectionStatus_ = status;
      const StatusEventSink sink = statusSink_;
      const ConnectionHandle connection = connection_;
      guard.unlock();
      sink(connection, status, 0);
      return true;
    }
    // A disconnect uses disconnectDelay, anything else connectDelay. With a zero delay slot 92
    // shows the new status at once, yet the event is still queued and delivered by the thread,
    // which sets the same status again.
    auto delay = status == 0 ? disconnectDelay_ : connectDelay_;
    if (delay.count() == 0) connectionStatus_ = status;
    statusEvents_.push_back({std::chrono::steady_clock::now() + delay, status});
    // Counted here, not on delivery, so waitForStatusEvents also waits for events whose due time
    // lies ahead.
    ++statusEventsPending_;
  }
  statusChanged_.notify_all();
  return true;
}

void FakeHost::deliverStatusEvents() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Sleeps until an event is queued or the host stops; stopping wins even over queued events,
    // which are then never delivered.
    statusChanged_.wait(lock, [this] { return stopping_ || !statusEvents_.empty(); });
    if (stopping_) return;
    const StatusEvent event = statusEvents_.front();
    // The predicate is only stopping_, so notifications for newly queued events do not cut the
    // wait short; it returns true only when stopping.
    if (statusChanged_.wait_until(lock, event.due, [this] { return stopping_; })) return;
    statusEvents_.pop_front();
    connectionStatus_ = event.status;
    const StatusEventSink sink = statusSink_;
    const ConnectionHandle connection = connection_;
    lock.unlock();
    // Called without the lock so the plugin's handler can use the host; the event is popped and
    // the status set before, so a handler calling slot 92 already sees the new status.
    sink(connection, event.status, 0);
    lock.lock();
    // Decremented only after the sink returns, so a waiter knows the handler has finished, not
    // just that the event was taken.
    --statusEventsPending_;
    statusChanged_.notify_all();
  }
}

void FakeHost::failSlot(int slot, HostError error) {
  std::lock_guard<std::mutex> guard(mutex_);
  // An error of 0 removes the entry instead of storing 0, so the slot answers normally again.
  if (error == 0) {
    errors_.erase(slot);
  } else {
    errors_[slot] = error;
  }
}

void FakeHost::delaySlot(int slot, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (delay.count() == 0) {
    delays_.erase(slot);
  } else {
    delays_[slot] = delay;
  }
}

void FakeHost::holdSlot(int slot) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Arming again while a call already waits resets that call's state, so releaseSlot then only
  // takes the new arming back.
  holds_[slot] = Hold::Armed;
}

bool FakeHost::waitUntilHeld(int slot, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return holdChanged_.wait_for(lock, timeout, [&] {
    auto found = holds_.find(slot);
    return found != holds_.end() && found->second == Hold::Holding;
  });
}

void FakeHost::releaseSlot(int slot) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = holds_.find(slot);
    // A slot with no hold is left alone; a call that is waiting is let go, and the waiting call
    // itself erases the entry. An armed hold no call has reached yet is simply removed.
    if (found == holds_.end()) return;
    if (found->second == Hold::Holding) {
      found->second = Hold::Released;
    } else {
      holds_.erase(found);
    }
  }
  holdChanged_.notify_all();
}

void FakeHost::setSink(HostSink sink) {
  // Built outside the lock; readers keep their own shared_ptr copy, so a sink being called
  // survives its replacement until the call returns.
  auto shared = std::make_shared<const HostSink>(std::move(sink));
  std::lock_guard<std::mutex> guard(mutex_);
  sink_ = std::move(shared);
}

std::shared_ptr<const HostSink> FakeHost::sink() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sink_;
}

void FakeHost::keepCalls(bool keep) {
  std::lock_guard<std::mutex> guard(mutex_);
  keepCalls_ = keep;
}

std::vector<HostCall> FakeHost::calls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return calls_;
}

std::vector<std::string> FakeHost::argsOf(int slot) const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> args;
  for (const HostCall& call : calls_) {
    // Counts every call since the last clearCalls; with keepCalls off nothing is stored, so these
    // return empty and waitForCalls times out for any count above 0.
    if (call.slot == slot) args.push_back(call.args);
  }
  return args;
}

int FakeHost::countOf(int slot) const { return static_cast<int>(argsOf(slot).size()); }

bool FakeHost::waitForCalls(int slot, int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return callRecorded_.wait_for(lock, timeout, [&] {
    return std::count_if(calls_.begin(), calls_.end(), [slot](const HostCall& call) { return call.slot == slot; }) >=
           count;
  });
}

void FakeHost::clearCalls() {
  std::lock_guard<std::mutex> guard(mutex_);
  calls_.clear();
}

int FakeHost::outstandingAllocations() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(allocations_.size());
}

void FakeHost::record(int slot, std::string args) {
  std::chrono::milliseconds delay{0};
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Stored before the hold check, so a held call is already visible to calls(), argsOf and
    // waitForCalls while it waits.
    if (keepCalls_) calls_.push_back({slot, std::move(args)});
    auto found = delays_.find(slot);
    if (found != delays_.end()) delay = found->second;
    auto hold = holds_.find(slot);
    // Only an armed hold catches a call, and only once: the first call to arrive becomes Holding,
    // and later calls of the slot pass through.
    if (hold != holds_.end() && hold->second == Hold::Armed) {
      hold->second = Hold::Holding;
      callRecorded_.notify_all();
      holdChanged_.notify_all();
      // Waiting releases mutex_, so other host calls and the test's releaseSlot proceed while this
      // caller is stalled.
      holdChanged_.wait(lock, [&] { return holds_.at(slot) == Hold::Released; });
      holds_.erase(slot);
    }
  }
  callRecorded_.notify_all();
  // The delay sleeps after the lock is released and after any hold has ended, so a slot that is
  // both held and delayed waits for both, one after the other.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

HostError FakeHost::errorFor(int slot) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = errors_.find(slot);
  return found == errors_.end() ? 0 : found->second;
}

char* FakeHost::hostText(const std::string& text) {
  // Copies the terminating zero too: "abc" becomes a 4-byte allocation and "" a 1-byte one.
  return static_cast<char*>(hostBytes(text.c_str(), text.size() + 1));
}

void* FakeHost::hostBytes(const void* bytes, std::size_t count) {
  // Allocated and copied outside the lock; only the bookkeeping needs mutex_.
  void* copy = std::malloc(count);
  std::memcpy(copy, bytes, count);
  std::lock_guard<std::mutex> guard(mutex_);
  allocations_.push_back(copy);
  return copy;
}

bool FakeHost::release(void* pointer) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = std::find(allocations_.begin(), allocations_.end(), pointer);
  // Unknown pointers are refused instead of freed, which is how freeMemory detects double frees
  // and foreign pointers.
  if (found == allocations_.end()) return false;
  std::free(*found);
  allocations_.erase(found);
  return true;
}

}  // namespace vesk::sim
