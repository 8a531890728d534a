/*
 * Wraps a real DirectInput keyboard device in a COM object that shares one State with the
 * DirectInputStandIn that controls it. The controls change that state under its mutex. Under the
 * same mutex, the device's Acquire, GetDeviceState and GetDeviceData read it to refuse
 * acquisition, to report lost input once, or to OR the held keys into the key array, and every
 * other method goes straight to the real device. Because the state is shared, it outlives the
 * wrapped device. When the device's last reference goes, the real device is released and the
 * state's device and event are cleared, after which takeAway does nothing.
 */
#include "standins/keyboard/DirectInputStandIn_win.h"

#include <array>
#include <atomic>
#include <mutex>

namespace vesk::tools {

// Shared by the controls and the wrapped device; every field is read and written under mutex,
// except for the device pointer's single store in wrap.
struct DirectInputStandIn::State {
  std::mutex mutex;
  IDirectInputDevice8W* device = nullptr;  // the real one, once wrapped
  HANDLE event = nullptr;                  // the user's, from SetEventNotification
  // Indexed by DirectInput key code. In each successful state read, a held key's byte gets the
  // pressed bit 0x80.
  std::array<bool, 256> held{};
  bool inputLost = false;  // the next call says DIERR_INPUTLOST
  // Acquire calls still to be refused; each refusal uses one up.
  int refusals = 0;
  int acquireCalls = 0;
};

namespace {

using State = DirectInputStandIn::State;

// The device its user holds. Calls that the system's taking away changes
// are answered here; all others go to the real device.
class StandInDevice final : public IDirectInputDevice8W {
 public:
  // Starts with one reference, the one wrap hands to the caller.
  explicit StandInDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Answers only for IUnknown and the device interface, and adds a reference for the pointer it
  // hands out.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (id != IID_IUnknown && id != IID_IDirectInputDevice8W) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      // The shared state is copied before delete this, because state_ goes with the object. The
      // copy keeps it alive for the cleanup under its lock.
      const std::shared_ptr<State> state = state_;
      delete this;
      std::lock_guard<std::mutex> guard(state->mutex);
      // Drops the reference that wrap took over from its caller.
      state->device->Release();
      state->device = nullptr;  // the controls do nothing from now on
      state->event = nullptr;
    }
    return left;
  }

  HRESULT STDMETHODCALLTYPE Acquire() override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Each call is counted, whether or not it is refused.
    ++state_->acquireCalls;
    // While refusals remain, one is used up and the real device is not asked.
    if (state_->refusals > 0) {
      --state_->refusals;
      return DIERR_OTHERAPPHASPRIO;
    }
    // Clears a pending lost report before the real device is asked, whatever it then answers.
    state_->inputLost = false;
    return state_->device->Acquire();
  }
  HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, void* data) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // A takeAway makes exactly one read fail this way. After that, reads go to the real device,
    // which takeAway has unacquired.
    if (lostNow()) return DIERR_INPUTLOST;
    const HRESULT result = state_->device->GetDeviceState(size, data);
    if (result != DI_OK) return result;
    auto* keys = static_cast<BYTE*>(data);
    // Marks held keys only within both the caller's size and the 256 entries. For example, a
    // 16-byte buffer gets only the held codes below 16.
    for (DWORD key = 0; key < size && key < state_->held.size(); ++key) {
      if (state_->held[key]) keys[key] |= 0x80;
    }
    return result;
  }
  // Buffered data is passed through with held keys left out; only the lost report is injected.
  HRESULT STDMETHODCALLTYPE GetDeviceData(DWORD size, DIDEVICEOBJECTDATA* data, DWORD* count, DWORD flags) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (lostNow()) return DIERR_INPUTLOST;
    return state_->device->GetDeviceData(size, data, count, flags);
  }
  HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE event) override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    const HRESULT result = state_->device->SetEventNotification(event);
    // The event is kept only when the real device accepted it, so the controls set the same event
    // the device signals.
    if (result == DI_OK) state_->event = event;
    return result;
  }

  // Forwarded unchanged.
  HRESULT STDMETHODCALLTYPE GetCapabilities(DIDEVCAPS* caps) override { return real()->GetCapabilities(caps); }
  HRESULT STDMETHODCALLTYPE EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, void* context, DWORD flags) override {
    return real()->EnumObjects(callback, context, flags);
  }
  HRESULT STDMETHODCALLTYPE GetProperty(REFGUID property, DIPROPHEADER* header) override {
    return real()->GetProperty(property, header);
  }
  HRESULT STDMETHODCALLTYPE SetProperty(REFGUID property, const DIPROPHEADER* header) override {
    return real()->SetProperty(property, header);
  }
  HRESULT STDMETHODCALLTYPE Unacquire() override { return real()->Unacquire(); }
  HRESULT STDMETHODCALLTYPE SetDataFormat(const DIDATAFORMAT* format) override { return real()->SetDataFormat(format); }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD flags) override {
    return real()->SetCooperativeLevel(window, flags);
  }
  HRESULT STDMETHODCALLTYPE GetObjectInfo(DIDEVICEOBJECTINSTANCEW* info, DWORD object, DWORD how) override {
    return real()->GetObjectInfo(info, object, how);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(DIDEVICEINSTANCEW* info) override { return real()->GetDeviceInfo(info); }
  HRESULT STDMETHODCALLTYPE RunControlPanel(HWND owner, DWORD flags) override {
    return real()->RunControlPanel(owner, flags);
  }
  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE instance, DWORD version, REFGUID id) override {
    return real()->Initialize(instance, version, id);
  }
  HRESULT STDMETHODCALLTYPE CreateEffect(REFGUID id, const DIEFFECT* effect, IDirectInputEffect** created,
                                         IUnknown* outer) override {
    return real()->CreateEffect(id, effect, created, outer);
  }
  HRESULT STDMETHODCALLTYPE EnumEffects(LPDIENUMEFFECTSCALLBACKW callback, void* context, DWORD type) override {
    return real()->EnumEffects(callback, context, type);
  }
  HRESULT STDMETHODCALLTYPE GetEffectInfo(DIEFFECTINFOW* info, REFGUID id) override {
    return real()->GetEffectInfo(info, id);
  }
  HRESULT STDMETHODCALLTYPE GetForceFeedbackState(DWORD* out) override { return real()->GetForceFeedbackState(out); }
  HRESULT STDMETHODCALLTYPE SendForceFeedbackCommand(DWORD flags) override {
    return real()->SendForceFeedbackCommand(flags);
  }
  HRESULT STDMETHODCALLTYPE EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK callback, void* context,
                                                     DWORD flags) override {
    return real()->EnumCreatedEffectObjects(callback, context, flags);
  }
  HRESULT STDMETHODCALLTYPE Escape(DIEFFESCAPE* escape) override { return real()->Escape(escape); }
  HRESULT STDMETHODCALLTYPE Poll() override { return real()->Poll(); }
  HRESULT STDMETHODCALLTYPE SendDeviceData(DWORD size, const DIDEVICEOBJECTDATA* data, DWORD* count,
                                           DWORD flags) override {
    return real()->SendDeviceData(size, data, count, flags);
  }
  HRESULT STDMETHODCALLTYPE EnumEffectsInFile(const WCHAR* file, LPDIENUMEFFECTSINFILECALLBACK callback, void* context,
                                              DWORD flags) override {
    return real()->EnumEffectsInFile(file, callback, context, flags);
  }
  HRESULT STDMETHODCALLTYPE WriteEffectToFile(const WCHAR* file, DWORD entries, DIFILEEFFECT* effects,
                                              DWORD flags) override {
    return real()->WriteEffectToFile(file, entries, effects, flags);
  }
  HRESULT STDMETHODCALLTYPE BuildActionMap(DIACTIONFORMATW* format, const WCHAR* user, DWORD flags) override {
    return real()->BuildActionMap(format, user, flags);
  }
  HRESULT STDMETHODCALLTYPE SetActionMap(DIACTIONFORMATW* format, const WCHAR* user, DWORD flags) override {
    return real()->SetActionMap(format, user, flags);
  }
  HRESULT STDMETHODCALLTYPE GetImageInfo(DIDEVICEIMAGEINFOHEADERW* header) override {
    return real()->GetImageInfo(header);
  }

 private:
  // Set once by wrap, before the device is handed out.
  IDirectInputDevice8W* real() const { return state_->device; }
  // Under the state's lock.
  bool lostNow() {
    // Reports the flag once and clears it, so only the first read after a takeAway fails.
    const bool lost = state_->inputLost;
    state_->inputLost = false;
    return lost;
  }

  std::shared_ptr<State> state_;
  // Atomic, because COM references may be added and released from any thread.
  std::atomic<ULONG> references_{1};
};

}  // namespace

DirectInputStandIn::DirectInputStandIn() : state_(std::make_shared<State>()) {}

DirectInputStandIn::~DirectInputStandIn() = default;

// Stores the device without the lock, so it must run before the returned device or the controls
// are used from another thread.
IDirectInputDevice8W* DirectInputStandIn::wrap(IDirectInputDevice8W* device) {
  state_->device = device;
  return new StandInDevice(state_);
}

void DirectInputStandIn::hold(const std::vector<std::uint8_t>& keys) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // Replaces the whole held set: keys not listed are released, and an empty list releases every
  // key.
  state_->held.fill(false);
  // A uint8_t key is below 256, so it always indexes inside the array.
  for (std::uint8_t key : keys) state_->held[key] = true;
  // Woken as on a real key change, but only after an event has been handed over.
  if (state_->event) SetEvent(state_->event);
}

void DirectInputStandIn::takeAway() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // Does nothing once the device has been released.
  if (!state_->device) return;
  state_->device->Unacquire();
  // The next GetDeviceState or GetDeviceData call answers DIERR_INPUTLOST, unless an Acquire
  // clears the flag first.
  state_->inputLost = true;
  if (state_->event) SetEvent(state_->event);
}

void DirectInputStandIn::refuseAcquire(int count) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // Replaces any remaining count instead of adding to it.
  state_->refusals = count;
}

void DirectInputStandIn::setEvent() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (state_->event) SetEvent(state_->event);
}

int DirectInputStandIn::acquireCalls() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->acquireCalls;
}

}  // namespace vesk::tools
