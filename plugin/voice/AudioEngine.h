#pragma once

// The plugin's view of the voice client's audio engine. The plugin never
// creates an engine: it acts on the client's system and on the channels the
// client hands over. Those pointers are the engine's own handles: the FMOD
// classes below have no data and no virtual functions, and each method
// forwards to the engine's C entry point with this as the handle, the way
// the engine's own C++ wrapper does. The entry points come from the engine
// module the client has loaded (see bindAudioEngine). Every operation returns
// an FMOD_RESULT, FMOD_OK meaning success; without a bound engine every
// operation returns kNoEngine and touches nothing.

#include <cstddef>

// VESK_ENGINE_CALL is the engine's calling convention (__stdcall on 32-bit
// Windows, the platform's C convention elsewhere), set by the build.

// The engine's C handle types. Never defined: only pointers pass.
struct FMOD_SYSTEM;
struct FMOD_CHANNEL;
struct FMOD_DSP;
struct FMOD_SOUND;
struct FMOD_DSPCONNECTION;

using FMOD_RESULT = int;
using FMOD_BOOL = int;  // booleans cross the boundary as 4-byte ints

// Results our code names. Any other code is the engine's own.
constexpr FMOD_RESULT FMOD_OK = 0;
constexpr FMOD_RESULT FMOD_ERR_CHANNEL_STOLEN = 11;
constexpr FMOD_RESULT FMOD_ERR_INVALID_HANDLE = 36;
constexpr FMOD_RESULT FMOD_ERR_INVALID_PARAM = 37;
constexpr FMOD_RESULT FMOD_ERR_MEMORY = 43;
// Our own result, never the engine's: no engine is bound.
constexpr FMOD_RESULT kNoEngine = -1;

constexpr int FMOD_CHANNEL_FREE = -1;  // play on any free channel

// Effect unit types the radio chain uses. The simple low-pass changed its
// number in engine 4.38; lowPassDspType picks the right one.
constexpr int FMOD_DSP_TYPE_OSCILLATOR = 2;
constexpr int FMOD_DSP_TYPE_DISTORTION = 8;
constexpr int FMOD_DSP_TYPE_LOWPASS_SIMPLE = 18;
constexpr int FMOD_DSP_TYPE_LOWPASS_SIMPLE_BEFORE_4_38 = 19;
constexpr unsigned kEngineVersionWithNewDspNumbers = 0x00043800;

constexpr int FMOD_CHANNEL_CALLBACKTYPE_END = 0;  // the channel stopped playing

// Sound creation mode bits the sound library uses.
using FMOD_MODE = unsigned int;
constexpr FMOD_MODE FMOD_SOFTWARE = 0x40;
constexpr FMOD_MODE FMOD_CREATESAMPLE = 0x100;
constexpr FMOD_MODE FMOD_OPENMEMORY_POINT = 0x10000000;

struct FMOD_VECTOR {
  float x, y, z;
};

// Extra information for creating a sound, as the engine's 4.38 to 4.44
// series lay it out. Zero it, then set cbsize and length.
struct FMOD_CREATESOUNDEXINFO {
  int cbsize;
  unsigned int length;
  unsigned int fileoffset;
  int numchannels;
  int defaultfrequency;
  int format;
  unsigned int decodebuffersize;
  int initialsubsound;
  int numsubsounds;
  int* inclusionlist;
  int inclusionlistnum;
  void* pcmreadcallback;
  void* pcmsetposcallback;
  void* nonblockcallback;
  const char* dlsname;
  const char* encryptionkey;
  int maxpolyphony;
  void* userdata;
  int suggestedsoundtype;
  void* useropen;
  void* userclose;
  void* userread;
  void* userseek;
  void* userasyncread;
  void* userasynccancel;
  int speakermap;
  void* initialsoundgroup;
  unsigned int initialseekposition;
  unsigned int initialseekpostype;
  int ignoresetfilesystem;
  int cddaforceaspi;
  unsigned int audioqueuepolicy;
  unsigned int minmidigranularity;
  int nonblockthreadid;
};
static_assert(sizeof(void*) != 4 || sizeof(FMOD_CREATESOUNDEXINFO) == 136);
static_assert(sizeof(void*) != 8 || sizeof(FMOD_CREATESOUNDEXINFO) == 216);

// Callbacks we hand to the engine. It calls them from its own update, on
// the voice client's audio thread.
using FMOD_CHANNEL_CALLBACK = FMOD_RESULT(VESK_ENGINE_CALL*)(FMOD_CHANNEL* channel, int type, void* commandData1,
                                                             void* commandData2);
using FMOD_3D_ROLLOFFCALLBACK = float(VESK_ENGINE_CALL*)(FMOD_CHANNEL* channel, float distance);

namespace vesk {

// The engine's C entry points the plugin uses, by their names.
struct EngineApi {
  FMOD_RESULT(VESK_ENGINE_CALL* Channel_SetVolume)(FMOD_CHANNEL*, float);
  FMOD_RESULT(VESK_ENGINE_CALL* Channel_GetIndex)(FMOD_CHANNEL*, int*);
  FMOD_RESULT(VESK_ENGINE_CALL* Channel_GetSystemObject)(FMOD_CHANNEL*, FMOD_SYSTEM**);
  FMOD_RESULT(VESK_ENGINE_CALL* Channel_SetCallback)(FMOD_CHANNEL*, FMOD_CHANNEL_CALLBACK);
  FMOD_RESULT(VESK_ENGINE_CALL* Channel_GetWaveData)(FMOD_CHANNEL*, float*, int, int);
  FMOD_RESULT(VESK_ENGINE_CALL* Channel_AddDSP)(FMOD_CHANNEL*, FMOD_DSP*, FMOD_DSPCONNECTION**);
  FMOD_RESULT(VESK_ENGINE_CALL* Channel_IsPlaying)(FMOD_CHANNEL*, FMOD_BOOL*);
  FMOD_RESULT(VESK_ENGINE_CALL* Channel_Stop)(FMOD_CHANNEL*);
  FMOD_RESULT(VESK_ENGINE_CALL* Channel_Set3DAttributes)(FMOD_CHANNEL*, const FMOD_VECTOR*, const FMOD_VECTOR*);
  FMOD_RESULT(VESK_ENGINE_CALL* Channel_SetPaused)(FMOD_CHANNEL*, FMOD_BOOL);
  FMOD_RESULT(VESK_ENGINE_CALL* System_GetChannel)(FMOD_SYSTEM*, int, FMOD_CHANNEL**);
  FMOD_RESULT(VESK_ENGINE_CALL* System_Set3DRolloffCallback)(FMOD_SYSTEM*, FMOD_3D_ROLLOFFCALLBACK);
  FMOD_RESULT(VESK_ENGINE_CALL* System_CreateDSPByType)(FMOD_SYSTEM*, int, FMOD_DSP**);
  FMOD_RESULT(VESK_ENGINE_CALL* System_PlayDSP)(FMOD_SYSTEM*, int, FMOD_DSP*, FMOD_BOOL, FMOD_CHANNEL**);
  FMOD_RESULT(VESK_ENGINE_CALL* System_GetVersion)(FMOD_SYSTEM*, unsigned int*);
  FMOD_RESULT(VESK_ENGINE_CALL* System_SetSoftwareChannels)(FMOD_SYSTEM*, int);
  FMOD_RESULT(VESK_ENGINE_CALL* System_CreateSound)(FMOD_SYSTEM*, const char*, FMOD_MODE, FMOD_CREATESOUNDEXINFO*,
                                                     FMOD_SOUND**);
  FMOD_RESULT(VESK_ENGINE_CALL* System_PlaySound)(FMOD_SYSTEM*, int, FMOD_SOUND*, FMOD_BOOL, FMOD_CHANNEL**);
  FMOD_RESULT(VESK_ENGINE_CALL* DSP_SetParameter)(FMOD_DSP*, int, float);
  FMOD_RESULT(VESK_ENGINE_CALL* DSP_SetBypass)(FMOD_DSP*, FMOD_BOOL);
  FMOD_RESULT(VESK_ENGINE_CALL* DSP_Release)(FMOD_DSP*);
  FMOD_RESULT(VESK_ENGINE_CALL* Sound_Release)(FMOD_SOUND*);
};

// Binds the entry points of the engine module that the voice client has
// loaded (loading it by name if it has not). Returns true when bound, now or
// before; otherwise logs one line naming what is missing and the plugin runs
// without engine. Host threads (start-up, connection); never concurrently.
bool bindAudioEngine();
// Forgets what bindAudioEngine bound, once the plugin has withdrawn from
// the engine at shutdown: a plugin whose module stays loaded binds the
// engine it finds at its next start. A table bound for tests stays.
void releaseAudioEngine();
// Whether an engine is bound. Any thread.
bool audioEngineBound();
// Tests bind a simulated engine's table directly; null unbinds. The table
// must outlive its use.
void useEngineApiForTesting(const EngineApi* api);

}  // namespace vesk

namespace FMOD {

class System;

class Channel {
 public:
  Channel() = delete;
  static Channel* fromHandle(FMOD_CHANNEL* handle) { return reinterpret_cast<Channel*>(handle); }
  FMOD_CHANNEL* handle() { return reinterpret_cast<FMOD_CHANNEL*>(this); }

  FMOD_RESULT setVolume(float volume);
  FMOD_RESULT getIndex(int* index);
  FMOD_RESULT getSystemObject(System** system);
  FMOD_RESULT setCallback(FMOD_CHANNEL_CALLBACK callback);
  // The latest numValues output samples of one output channel.
  FMOD_RESULT getWaveData(float* waveArray, int numValues, int channelOffset);
  FMOD_RESULT addDSP(class DSP* dsp, FMOD_DSPCONNECTION** connection);
  FMOD_RESULT isPlaying(bool* playing);
  FMOD_RESULT stop();
  FMOD_RESULT set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity);
  FMOD_RESULT setPaused(bool paused);
};

class DSP {
 public:
  DSP() = delete;
  FMOD_DSP* handle() { return reinterpret_cast<FMOD_DSP*>(this); }

  FMOD_RESULT setParameter(int index, float value);
  FMOD_RESULT setBypass(bool bypass);
  // Frees the unit and detaches it from every channel; the handle is dead after.
  FMOD_RESULT release();
};

class Sound {
 public:
  Sound() = delete;
  FMOD_SOUND* handle() { return reinterpret_cast<FMOD_SOUND*>(this); }

  FMOD_RESULT release();
};

class System {
 public:
  System() = delete;
  static System* fromHandle(FMOD_SYSTEM* handle) { return reinterpret_cast<System*>(handle); }
  FMOD_SYSTEM* handle() { return reinterpret_cast<FMOD_SYSTEM*>(this); }

  // Any error means there is no channel at that index now.
  FMOD_RESULT getChannel(int channelId, Channel** channel);
  FMOD_RESULT set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback);
  FMOD_RESULT createDSPByType(int type, DSP** dsp);
  FMOD_RESULT playDSP(int channelId, DSP* dsp, bool paused, Channel** channel);
  FMOD_RESULT getVersion(unsigned int* version);
  FMOD_RESULT setSoftwareChannels(int numSoftwareChannels);
  FMOD_RESULT createSound(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, Sound** sound);
  FMOD_RESULT playSound(int channelId, Sound* sound, bool paused, Channel** channel);
};

}  // namespace FMOD

namespace vesk {

// The simple low-pass unit's type number in the engine that owns system.
int lowPassDspType(FMOD::System* system);

// Whether the channel still plays at that index of the system. Asked of the
// system, so that a handle that may have ended is never used itself.
bool channelStillAt(FMOD::System* system, int index, FMOD::Channel* channel);

// The text of an engine result for the log; codes this layer does not name
// read "Unknown error.".
const char* fmodErrorText(FMOD_RESULT result);

// Logs "FMOD error! (%x) %s" as an error line (logError) for a failed result
// that the caller tests.
void logFmodError(FMOD_RESULT result);

}  // namespace vesk
