#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include <memory>
#include <utility>

#include "plugin/core/LogFile.h"
#include "plugin/core/ModuleHandle.h"
#include "plugin/pushtotalk/KeyboardDevice.h"

namespace vesk {

namespace {

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename Interface>
using ComPointer = std::unique_ptr<Interface, ComRelease>;

class DirectInputKeyboard final : public KeyboardDevice {
 public:
  DirectInputKeyboard(ComPointer<IDirectInput8W> input, ComPointer<IDirectInputDevice8W> device)
      : input_(std::move(input)), device_(std::move(device)) {}
  ~DirectInputKeyboard() override { device_->Unacquire(); }

  bool read(KeySnapshot& keys) override { return device_->GetDeviceState(kKeyCount, keys.data()) == DI_OK; }

 private:
  ComPointer<IDirectInput8W> input_;
  ComPointer<IDirectInputDevice8W> device_;  // released before the DirectInput object
};

}  // namespace

std::unique_ptr<KeyboardDevice> openSystemKeyboard() {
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
  ComPointer<IDirectInputDevice8W> device(createdDevice);

  if (device->SetDataFormat(&c_dfDIKeyboard) != DI_OK) {
    log("failed to set DI8 keyboard format");
    return nullptr;
  }
  // Background and non-exclusive: the keys are seen while another program
  // has the focus, and that program still gets them.
  if (device->SetCooperativeLevel(GetForegroundWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND) != DI_OK) {
    log("failed to SetCooperativeLevel()");
    return nullptr;
  }
  if (device->Acquire() != DI_OK) {
    log("Failed to aquire keyboard");
    return nullptr;
  }
  return std::make_unique<DirectInputKeyboard>(std::move(input), std::move(device));
}

}  // namespace vesk
