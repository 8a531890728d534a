/*
 * Resolves the audio engine's entry points into one static table and publishes it for the rest of
 * the plugin. bindAudioEngine fills the table through a Binder, and publishes it only when the
 * module was found and every entry point resolved. releaseAudioEngine withdraws it again.
 */
#include "plugin/voice/EngineBinding.h"

#include "plugin/core/LogFile.h"
#include "plugin/voice/EngineModule.h"

namespace vesk {

namespace {

// Written only while unbound, by the one host thread that binds; readers
// reach it only through the published pointer.
EngineApi gBoundTable;

class Binder {
 public:
  explicit Binder(EngineModule& module) : module_(module) {}

  template <typename Function>
  void bind(Function& slot, const char* name, int argumentBytes) {
    // After the first missing entry point the later slots are left untouched; the table is then
    // never published, and the first missing name is the one logged.
    if (missing_) return;
    void* address = module_.entryPoint(name, argumentBytes);
    if (!address) missing_ = name;
    slot = reinterpret_cast<Function>(address);
  }

  const char* missing() const { return missing_; }

 private:
  EngineModule& module_;
  const char* missing_ = nullptr;
};

}  // namespace

bool bindAudioEngine() {
  // Already bound: a second call keeps the published table and binds nothing again.
  if (engineApi()) return true;

  EngineModule module;
  EngineApi& t = gBoundTable;
  Binder b(module);
  // The third argument is the byte count of the entry point's arguments, used only for decorated
  // 32-bit Windows names; here 8 gives _FMOD_Channel_SetVolume@8.
  b.bind(t.Channel_SetVolume, "FMOD_Channel_SetVolume", 8);
  b.bind(t.Channel_GetIndex, "FMOD_Channel_GetIndex", 8);
  b.bind(t.Channel_GetSystemObject, "FMOD_Channel_GetSystemObject", 8);
  b.bind(t.Channel_SetCallback, "FMOD_Channel_SetCallback", 8);
  b.bind(t.Channel_GetWaveData, "FMOD_Channel_GetWaveData", 16);
  b.bind(t.Channel_AddDSP, "FMOD_Channel_AddDSP", 12);
  b.bind(t.Channel_IsPlaying, "FMOD_Channel_IsPlaying", 8);
  b.bind(t.Channel_Stop, "FMOD_Channel_Stop", 4);
  b.bind(t.Channel_Set3DAttributes, "FMOD_Channel_Set3DAttributes", 12);
  b.bind(t.Channel_SetPaused, "FMOD_Channel_SetPaused", 8);
  b.bind(t.System_GetChannel, "FMOD_System_GetChannel", 12);
  b.bind(t.System_Set3DRolloffCallback, "FMOD_System_Set3DRolloffCallback", 8);
  b.bind(t.System_CreateDSPByType, "FMOD_System_CreateDSPByType", 12);
  b.bind(t.System_PlayDSP, "FMOD_System_PlayDSP", 20);
  b.bind(t.System_GetVersion, "FMOD_System_GetVersion", 8);
  b.bind(t.System_SetSoftwareChannels, "FMOD_System_SetSoftwareChannels", 8);
  b.bind(t.System_CreateSound, "FMOD_System_CreateSound", 20);
  b.bind(t.System_PlaySound, "FMOD_System_PlaySound", 20);
  b.bind(t.DSP_SetParameter, "FMOD_DSP_SetParameter", 12);
  b.bind(t.DSP_SetBypass, "FMOD_DSP_SetBypass", 8);
  b.bind(t.DSP_Release, "FMOD_DSP_Release", 4);
  b.bind(t.Sound_Release, "FMOD_Sound_Release", 4);

  // Checked before missing(): a module that is absent leaves every entry point missing, and this
  // line names the real cause.
  if (!module.found()) {
    log("Audio engine %s not found: running without it (voices stay with the voice client, no squawks)",
        module.fileName());
    return false;
  }
  if (b.missing()) {
    logError("Audio engine %s has no entry point %s: running without it (voices stay with the voice client, no squawks)",
        module.fileName(), b.missing());
    return false;
  }
  // Published only after every slot is filled, so a reader of engineApi() never sees a partly
  // bound table.
  publishEngineApi(&gBoundTable);
  log("Audio engine bound: %s", module.fileName());
  return true;
}

void releaseAudioEngine() {
  // Only the table this file published is withdrawn.
  if (engineApi() == &gBoundTable) publishEngineApi(nullptr);
}

}  // namespace vesk
