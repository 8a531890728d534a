#include "standins/voiceclient/FakeHost.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk::sim {

namespace {
std::atomic<FakeHost*> gCurrent{nullptr};

std::string idList(const ClientId* ids) {
  std::string text;
  for (; ids && *ids != 0; ++ids) {
    if (!text.empty()) text += ' ';
    text += std::to_string(*ids);
  }
  return text;
}

std::string orNull(const char* text) { return text ? text : "(null)"; }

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
// Null texts read "(null)".
struct FakeHostSlots {
  static FakeHost& host() { return FakeHost::current(); }

  static HostError getErrorMessage(HostError code, char** text) {
    host().record(3, std::to_string(code));
    *text = host().hostText("fake host error " + std::to_string(code));
    return 0;
  }
  static HostError freeMemory(void* pointer) {
    host().record(4, "");
    return host().release(pointer) ? 0 : 1;
  }
  static HostError getAudioSystem(ConnectionHandle conn, FMOD::System** system) {
    host().record(19, std::to_string(conn));
    if (HostError error = host().errorFor(19)) return error;
    std::lock_guard<std::mutex> guard(host().mutex_);
    *system = host().audioSystem_;
    return 0;
  }
  static HostError getPreProcessorConfigValue(ConnectionHandle conn, const char* name, char** text) {
    host().record(31, std::to_string(conn) + "," + orNull(name));
    if (HostError error = host().errorFor(31)) return error;
    std::string value;
    {
      std::lock_guard<std::mutex> guard(host().mutex_);
      auto found = host().preProcessorValues_.find(orNull(name));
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
    for (const char** entry = defaultChannel; entry; ++entry) {
      args += orNull(*entry) + ",";
      if (!*entry) break;
    }
    host().record(41, args + orNull(channelPassword) + "," + orNull(serverPassword));
    if (HostError error = host().errorFor(41)) return error;
    host().scheduleStatus(4);
    return 0;
  }
  static HostError stopConnection(ConnectionHandle conn, const char* quitMessage) {
    if (!host().scheduleStatus(0)) {
      std::lock_guard<std::mutex> guard(host().mutex_);
      host().connectionStatus_ = host().statusAfterDisconnect_;
    }
    host().record(42, std::to_string(conn) + "," + orNull(quitMessage));
    return 0;
  }
  static HostError setClient3DPosition(ConnectionHandle conn, ClientId client, const HostVector* position,
                                       const void*) {
    char args[160];
    std::snprintf(args, sizeof args, "%llu,%u,%g,%g,%g", static_cast<unsigned long long>(conn), client,
                  position->x, position->y, position->z);
    host().record(40, args);
    if (HostError error = host().errorFor(40)) return error;
    if (auto sink = host().sink(); sink && sink->voicePosition) sink->voicePosition(client, *position);
    return 0;
  }
  static HostError muteClients(ConnectionHandle conn, const ClientId* ids, const char*) {
    host().record(59, std::to_string(conn) + "," + idList(ids));
    if (HostError error = host().errorFor(59)) return error;
    muted(ids, true);
    return 0;
  }
  static HostError unmuteClients(ConnectionHandle conn, const ClientId* ids, const char*) {
    host().record(60, std::to_string(conn) + "," + idList(ids));
    if (HostError error = host().errorFor(60)) return error;
    muted(ids, false);
    return 0;
  }
  static void muted(const ClientId* ids, bool on) {
    auto sink = host().sink();
    if (!sink || !sink->clientsMuted) return;
    std::vector<ClientId> clients;
    for (; ids && *ids != 0; ++ids) clients.push_back(*ids);
    sink->clientsMuted(clients, on);
  }
  static HostError getOwnClientId(ConnectionHandle conn, ClientId* id) {
    host().record(64, std::to_string(conn));
    if (HostError error = host().errorFor(64)) return error;
    std::lock_guard<std::mutex> guard(host().mutex_);
    if (host().ownClientId_ == 0 || host().connection_ == 0) return FakeHost::kNotConnected;
    *id = host().ownClientId_;
    return 0;
  }
  static HostError getOwnPropertyAsText(ConnectionHandle conn, std::size_t property, char** text) {
    host().record(66, std::to_string(conn) + "," + std::to_string(property));
    if (HostError error = host().errorFor(66)) return error;
    std::string nickname;
    {
      std::lock_guard<std::mutex> guard(host().mutex_);
      nickname = host().ownNickname_;
    }
    *text = host().hostText(nickname);
    return 0;
  }
  static HostError setOwnPropertyAsInt(ConnectionHandle conn, std::size_t property, int value) {
    host().record(67, std::to_string(conn) + "," + std::to_string(property) + "," + std::to_string(value));
    if (HostError error = host().errorFor(67)) return error;
    if (auto sink = host().sink(); sink && sink->ownIntProperty) sink->ownIntProperty(property, value);
    return 0;
  }
  static HostError getClientPropertyAsText(ConnectionHandle conn, ClientId client, std::size_t property, char** text) {
    host().record(72, std::to_string(conn) + "," + std::to_string(client) + "," + std::to_string(property));
    if (HostError error = host().errorFor(72)) return error;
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
  static HostError getChannelOfClient(ConnectionHandle conn, ClientId client, std::uint64_t* channel) {
    host().record(74, std::to_string(conn) + "," + std::to_string(client));
    if (HostError error = host().errorFor(74)) return error;
    std::lock_guard<std::mutex> guard(host().mutex_);
    auto found = host().channelOf_.find(client);
    if (found == host().channelOf_.end()) return 512;
    *channel = found->second;
    return 0;
  }
  static HostError getChannelClients(ConnectionHandle conn, std::uint64_t channel, ClientId** clients) {
    host().record(85, std::to_string(conn) + "," + std::to_string(channel));
    if (HostError error = host().errorFor(85)) return error;
    std::vector<ClientId> ids;
    {
      std::lock_guard<std::mutex> guard(host().mutex_);
      auto found = host().channelClients_.find(channel);
      if (found == host().channelClients_.end()) return 768;  // no such channel
      ids = found->second;
    }
    ids.push_back(0);
    *clients = static_cast<ClientId*>(host().hostBytes(ids.data(), ids.size() * sizeof(ClientId)));
    return 0;
  }
  static HostError getConnectionStatus(ConnectionHandle conn, int* status) {
    host().record(92, std::to_string(conn));
    if (HostError error = host().errorFor(92)) return error;
    std::lock_guard<std::mutex> guard(host().mutex_);
    *status = host().connectionStatus_;
    return 0;
  }
  static HostError setOwnPropertyAsText(ConnectionHandle conn, std::size_t property, const char* text) {
    host().record(68, std::to_string(conn) + "," + std::to_string(property) + "," + orNull(text));
    return host().errorFor(68);
  }
  static HostError applyOwnPropertyChanges(ConnectionHandle conn, const char*) {
    host().record(69, std::to_string(conn));
    if (HostError error = host().errorFor(69)) return error;
    if (auto sink = host().sink(); sink && sink->ownChangesApplied) sink->ownChangesApplied();
    return 0;
  }
  static int getHostApiVersion() {
    host().record(163, "");
    std::lock_guard<std::mutex> guard(host().mutex_);
    return host().apiVersion_;
  }
  template <int Slot>
  static void getPath(char* buffer, std::size_t capacity) {
    host().record(Slot, "");
    std::lock_guard<std::mutex> guard(host().mutex_);
    copyPath(host().paths_[Slot - 164], buffer, capacity);
  }
  static ConnectionHandle getCurrentConnection() {
    host().record(168, "");
    std::lock_guard<std::mutex> guard(host().mutex_);
    return host().connection_;
  }
  // Returns nothing, as the voice client's does.
  static void sendPluginCommand(ConnectionHandle conn, const char* pluginId, const char* command, int targetMode,
                                const ClientId* targets, const char*) {
    host().record(172, std::to_string(conn) + "," + orNull(pluginId) + "," + orNull(command) + "," +
                           std::to_string(targetMode));
    if (auto sink = host().sink(); sink && sink->pluginCommand) {
      std::vector<ClientId> ids;
      for (; targets && *targets != 0; ++targets) ids.push_back(*targets);
      sink->pluginCommand(targetMode, ids, orNull(command));
    }
  }
};

FakeHost::FakeHost() { gCurrent.store(this); }

FakeHost::~FakeHost() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  statusChanged_.notify_all();
  if (statusThread_.joinable()) statusThread_.join();
  FakeHost* self = this;
  gCurrent.compare_exchange_strong(self, nullptr);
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
  HostFunctionTable table{};
  table.getErrorMessage = &FakeHostSlots::getErrorMessage;
  table.freeMemory = &FakeHostSlots::freeMemory;
  table.getAudioSystem = &FakeHostSlots::getAudioSystem;
  table.getPreProcessorConfigValue = &FakeHostSlots::getPreProcessorConfigValue;
  table.setClient3DPosition = &FakeHostSlots::setClient3DPosition;
  table.startConnection = &FakeHostSlots::startConnection;
  table.stopConnection = &FakeHostSlots::stopConnection;
  table.muteClients = &FakeHostSlots::muteClients;
  table.unmuteClients = &FakeHostSlots::unmuteClients;
  table.getOwnClientId = &FakeHostSlots::getOwnClientId;
  table.getOwnPropertyAsText = &FakeHostSlots::getOwnPropertyAsText;
  table.setOwnPropertyAsInt = &FakeHostSlots::setOwnPropertyAsInt;
  table.getClientPropertyAsText = &FakeHostSlots::getClientPropertyAsText;
  table.getChannelOfClient = &FakeHostSlots::getChannelOfClient;
  table.getChannelClients = &FakeHostSlots::getChannelClients;
  table.getConnectionStatus = &FakeHostSlots::getConnectionStatus;
  table.setOwnPropertyAsText = &FakeHostSlots::setOwnPropertyAsText;
  table.applyOwnPropertyChanges = &FakeHostSlots::applyOwnPropertyChanges;
  table.getHostApiVersion = &FakeHostSlots::getHostApiVersion;
  table.getAppPath = &FakeHostSlots::getPath<164>;
  table.getResourcesPath = &FakeHostSlots::getPath<165>;
  table.getConfigPath = &FakeHostSlots::getPath<166>;
  table.getPluginPath = &FakeHostSlots::getPath<167>;
  table.getCurrentConnection = &FakeHostSlots::getCurrentConnection;
  table.sendPluginCommand = &FakeHostSlots::sendPluginCommand;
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
  if (!statusThread_.joinable()) statusThread_ = std::thread([this] { deliverStatusEvents(); });
}

void FakeHost::reportStatusEventsWithinCalls(StatusEventSink sink) {
  std::lock_guard<std::mutex> guard(mutex_);
  statusSink_ = sink;
  statusWithinCalls_ = true;
}

bool FakeHost::waitForStatusEvents(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return statusChanged_.wait_for(lock, timeout, [this] { return statusEventsPending_ == 0; });
}

bool FakeHost::scheduleStatus(int status) {
  {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!statusSink_) return false;
    if (statusWithinCalls_) {
      connectionStatus_ = status;
      const StatusEventSink sink = statusSink_;
      const ConnectionHandle connection = connection_;
      guard.unlock();
      sink(connection, status, 0);
      return true;
    }
    auto delay = status == 0 ? disconnectDelay_ : connectDelay_;
    if (delay.count() == 0) connectionStatus_ = status;
    statusEvents_.push_back({std::chrono::steady_clock::now() + delay, status});
    ++statusEventsPending_;
  }
  statusChanged_.notify_all();
  return true;
}

void FakeHost::deliverStatusEvents() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    statusChanged_.wait(lock, [this] { return stopping_ || !statusEvents_.empty(); });
    if (stopping_) return;
    const StatusEvent event = statusEvents_.front();
    if (statusChanged_.wait_until(lock, event.due, [this] { return stopping_; })) return;
    statusEvents_.pop_front();
    connectionStatus_ = event.status;
    const StatusEventSink sink = statusSink_;
    const ConnectionHandle connection = connection_;
    lock.unlock();
    sink(connection, event.status, 0);
    lock.lock();
    --statusEventsPending_;
    statusChanged_.notify_all();
  }
}

void FakeHost::failSlot(int slot, HostError error) {
  std::lock_guard<std::mutex> guard(mutex_);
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
    if (keepCalls_) calls_.push_back({slot, std::move(args)});
    auto found = delays_.find(slot);
    if (found != delays_.end()) delay = found->second;
    auto hold = holds_.find(slot);
    if (hold != holds_.end() && hold->second == Hold::Armed) {
      hold->second = Hold::Holding;
      callRecorded_.notify_all();
      holdChanged_.notify_all();
      holdChanged_.wait(lock, [&] { return holds_.at(slot) == Hold::Released; });
      holds_.erase(slot);
    }
  }
  callRecorded_.notify_all();
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

HostError FakeHost::errorFor(int slot) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = errors_.find(slot);
  return found == errors_.end() ? 0 : found->second;
}

char* FakeHost::hostText(const std::string& text) {
  return static_cast<char*>(hostBytes(text.c_str(), text.size() + 1));
}

void* FakeHost::hostBytes(const void* bytes, std::size_t count) {
  void* copy = std::malloc(count);
  std::memcpy(copy, bytes, count);
  std::lock_guard<std::mutex> guard(mutex_);
  allocations_.push_back(copy);
  return copy;
}

bool FakeHost::release(void* pointer) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = std::find(allocations_.begin(), allocations_.end(), pointer);
  if (found == allocations_.end()) return false;
  std::free(*found);
  allocations_.erase(found);
  return true;
}

}  // namespace vesk::sim
