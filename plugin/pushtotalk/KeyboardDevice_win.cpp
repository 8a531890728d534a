#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "plugin/core/LogFile.h"
#include "plugin/core/ModuleHandle.h"
#include "plugin/pushtotalk/CooperativeWindow_win.h"
#include "plugin/pushtotalk/DirectInputKeyboard_win.h"
#include "plugin/pushtotalk/KeyboardDevice.h"

namespace vesk {

namespace {

// Key changes DirectInput keeps between two reads; the reader reads the
// whole state after each event, so the buffer only has to exist.
constexpr DWORD kBufferedChanges = 64;

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename Interface>
using ComPointer = std::unique_ptr<Interface, ComRelease>;

struct HandleClose {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using EventHandle = std::unique_ptr<void, HandleClose>;

class DirectInputKeyboard final : public KeyboardDevice {
 public:
  // Without changes (the event was refused) the device is polled.
  DirectInputKeyboard(ComPointer<IDirectInput8W> input, ComPointer<IDirectInputDevice8W> device, EventHandle changes,
                      EventHandle interrupted)
      : input_(std::move(input)),
        device_(std::move(device)),
        changes_(std::move(changes)),
        interrupted_(std::move(interrupted)) {}
  ~DirectInputKeyboard() override {
    device_->Unacquire();
    if (changes_) device_->SetEventNotification(nullptr);  // before the event is closed
  }
  DirectInputKeyboard(const DirectInputKeyboard&) = delete;
  DirectInputKeyboard& operator=(const DirectInputKeyboard&) = delete;

  bool read(KeySnapshot& keys) override {
    if (changes_) {
      // Empties the buffer: the state read below holds every change in it.
      DWORD count = INFINITE;
      device_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &count, 0);
    }
    // DIERR_INPUTLOST when another desktop (the lock screen, a UAC prompt,
    // Ctrl+Alt+Del) took the keyboard, DIERR_NOTACQUIRED from then on.
    return device_->GetDeviceState(kKeyCount, keys.data()) == DI_OK;
  }

  // DirectInput sets the event once when it takes the keyboard away, and
  // never while the device is not acquired: the reader retries on a timer.
  // DI_NOEFFECT: the device was still acquired.
  bool reacquire() override { return SUCCEEDED(device_->Acquire()); }

  bool announcesChanges() const override { return changes_ != nullptr; }

  void waitForChange(std::chrono::milliseconds limit) override {
    HANDLE events[] = {changes_.get(), interrupted_.get()};
    const DWORD timeout =
        limit == kNoWaitLimit ? INFINITE : static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
    WaitForMultipleObjects(2, events, FALSE, timeout);
  }

  void interrupt() override {
    if (interrupted_) SetEvent(interrupted_.get());
  }

 private:
  ComPointer<IDirectInput8W> input_;
  ComPointer<IDirectInputDevice8W> device_;  // released before the DirectInput object
  EventHandle changes_;                      // auto-reset, set by DirectInput; closed after the device
  EventHandle interrupted_;                  // manual-reset: stays set once stopped
};

struct ChangeEvents {
  EventHandle changes;      // null: DirectInput refused, the device is polled
  EventHandle interrupted;
};

// Asks DirectInput to buffer key changes and set an event on each. Must run
// before the device is acquired. Empty, with one log line, when refused.
ChangeEvents announceChanges(IDirectInputDevice8W& device) {
  DIPROPDWORD bufferSize{};
  bufferSize.diph.dwSize = sizeof bufferSize;
  bufferSize.diph.dwHeaderSize = sizeof bufferSize.diph;
  bufferSize.diph.dwHow = DIPH_DEVICE;
  bufferSize.dwData = kBufferedChanges;
  ChangeEvents events{EventHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
                      EventHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr))};
  if (!events.changes || !events.interrupted || device.SetProperty(DIPROP_BUFFERSIZE, &bufferSize.diph) != DI_OK ||
      device.SetEventNotification(events.changes.get()) != DI_OK) {
    log("DirectInput refused the keyboard event: reading the keyboard every 100 ms");
    return {};
  }
  return events;
}

}  // namespace

std::unique_ptr<KeyboardDevice> openDirectInputKeyboard(const DirectInputDeviceWrap& wrap) {
  IDirectInput8W* createdInput = nullptr;
  if (DirectInput8Create(static_cast<HINSTANCE>(moduleHandle()), DIRECTINPUT_VERSION, IID_IDirectInput8W,
                         reinterpret_cast<void**>(&createdInput), nullptr) != DI_OK) {
    log("failed to initialize directInput8");
    return nullptr;
  }
  ComPointer<IDirectInput8W> input(createdInput);

  IDirectInputDevice8W* createdDevice = nullptr;
  if (input->CreateDevice(GUID_SysKeyboard, &createdDevice, nullptr) != DI_OK) {
    log("failed to initialize directInput8 keyboard");
    return nullptr;
  }
  ComPointer<IDirectInputDevice8W> device(wrap(createdDevice));

  if (device->SetDataFormat(&c_dfDIKeyboard) != DI_OK) {
    log("failed to set DI8 keyboard format");
    return nullptr;
  }
  // Background and non-exclusive: the keys are seen while another program
  // has the focus, and that program still gets them.
  if (device->SetCooperativeLevel(cooperativeWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND) != DI_OK) {
    log("failed to SetCooperativeLevel()");
    return nullptr;
  }
  ChangeEvents events = announceChanges(*device);
  if (device->Acquire() != DI_OK) {
    if (events.changes) device->SetEventNotification(nullptr);
    log("Failed to aquire keyboard");
    return nullptr;
  }
  return std::make_unique<DirectInputKeyboard>(std::move(input), std::move(device), std::move(events.changes),
                                               std::move(events.interrupted));
}

std::unique_ptr<KeyboardDevice> openSystemKeyboard() {
  return openDirectInputKeyboard([](IDirectInputDevice8W* device) { return device; });
}

}  // namespace vesk
