#include "plugin/pushtotalk/X11KeyMap_posix.h"

namespace vesk {

namespace {

constexpr unsigned kX11KeyCodeOffset = 8;

struct ExtendedKey {
  unsigned x11;
  std::uint8_t directInput;
};

// Keys outside the main block, by X key code (Linux key name, DirectInput
// name). DirectInput numbers the keys that send an E0 prefix as 0x80 plus
// their scan code.
constexpr ExtendedKey kExtendedKeys[] = {
    {97, 0x73},   // KEY_RO, DIK_ABNT_C1
    {100, 0x79},  // KEY_HENKAN, DIK_CONVERT
    {101, 0x70},  // KEY_KATAKANAHIRAGANA, DIK_KANA
    {102, 0x7B},  // KEY_MUHENKAN, DIK_NOCONVERT
    {103, 0x7E},  // KEY_KPJPCOMMA, DIK_ABNT_C2
    {104, 0x9C},  // KEY_KPENTER, DIK_NUMPADENTER
    {105, 0x9D},  // KEY_RIGHTCTRL, DIK_RCONTROL
    {106, 0xB5},  // KEY_KPSLASH, DIK_DIVIDE
    {107, 0xB7},  // KEY_SYSRQ, DIK_SYSRQ
    {108, 0xB8},  // KEY_RIGHTALT, DIK_RMENU
    {110, 0xC7},  // KEY_HOME, DIK_HOME
    {111, 0xC8},  // KEY_UP, DIK_UP
    {112, 0xC9},  // KEY_PAGEUP, DIK_PRIOR
    {113, 0xCB},  // KEY_LEFT, DIK_LEFT
    {114, 0xCD},  // KEY_RIGHT, DIK_RIGHT
    {115, 0xCF},  // KEY_END, DIK_END
    {116, 0xD0},  // KEY_DOWN, DIK_DOWN
    {117, 0xD1},  // KEY_PAGEDOWN, DIK_NEXT
    {118, 0xD2},  // KEY_INSERT, DIK_INSERT
    {119, 0xD3},  // KEY_DELETE, DIK_DELETE
    {121, 0xA0},  // KEY_MUTE, DIK_MUTE
    {122, 0xAE},  // KEY_VOLUMEDOWN, DIK_VOLUMEDOWN
    {123, 0xB0},  // KEY_VOLUMEUP, DIK_VOLUMEUP
    {124, 0xDE},  // KEY_POWER, DIK_POWER
    {125, 0x8D},  // KEY_KPEQUAL, DIK_NUMPADEQUALS
    {127, 0xC5},  // KEY_PAUSE, DIK_PAUSE
    {129, 0xB3},  // KEY_KPCOMMA, DIK_NUMPADCOMMA
    {132, 0x7D},  // KEY_YEN, DIK_YEN
    {133, 0xDB},  // KEY_LEFTMETA, DIK_LWIN
    {134, 0xDC},  // KEY_RIGHTMETA, DIK_RWIN
    {135, 0xDD},  // KEY_COMPOSE, DIK_APPS
    {136, 0xE8},  // KEY_STOP, DIK_WEBSTOP
    {148, 0xA1},  // KEY_CALC, DIK_CALCULATOR
    {150, 0xDF},  // KEY_SLEEP, DIK_SLEEP
    {151, 0xE3},  // KEY_WAKEUP, DIK_WAKE
    {163, 0xEC},  // KEY_MAIL, DIK_MAIL
    {164, 0xE6},  // KEY_BOOKMARKS, DIK_WEBFAVORITES
    {165, 0xEB},  // KEY_COMPUTER, DIK_MYCOMPUTER
    {166, 0xEA},  // KEY_BACK, DIK_WEBBACK
    {167, 0xE9},  // KEY_FORWARD, DIK_WEBFORWARD
    {171, 0x99},  // KEY_NEXTSONG, DIK_NEXTTRACK
    {172, 0xA2},  // KEY_PLAYPAUSE, DIK_PLAYPAUSE
    {173, 0x90},  // KEY_PREVIOUSSONG, DIK_PREVTRACK
    {174, 0xA4},  // KEY_STOPCD, DIK_MEDIASTOP
    {180, 0xB2},  // KEY_HOMEPAGE, DIK_WEBHOME
    {181, 0xE7},  // KEY_REFRESH, DIK_WEBREFRESH
    {191, 0x64},  // KEY_F13, DIK_F13
    {192, 0x65},  // KEY_F14, DIK_F14
    {193, 0x66},  // KEY_F15, DIK_F15
    {225, 0xE5},  // KEY_SEARCH, DIK_WEBSEARCH
    {234, 0xED},  // KEY_MEDIA, DIK_MEDIASELECT
};

// Linux key codes 1 (KEY_ESC) to 83 (KEY_KPDOT) and 86 (KEY_102ND) to 88
// (KEY_F12) equal the scan codes; 84 and 85 are not DirectInput keys.
bool isMainBlock(unsigned linuxKey) { return (linuxKey >= 1 && linuxKey <= 83) || (linuxKey >= 86 && linuxKey <= 88); }

}  // namespace

std::uint8_t directInputKeyOfX11KeyCode(unsigned keyCode) {
  if (keyCode >= kX11KeyCodeOffset && isMainBlock(keyCode - kX11KeyCodeOffset)) {
    return static_cast<std::uint8_t>(keyCode - kX11KeyCodeOffset);
  }
  for (const ExtendedKey& key : kExtendedKeys) {
    if (key.x11 == keyCode) return key.directInput;
  }
  return 0;
}

void snapshotFromX11Keymap(const char (&keymap)[kX11KeymapBytes], KeySnapshot& keys) {
  keys.fill(0);
  for (unsigned keyCode = 0; keyCode < kX11KeymapBytes * 8; ++keyCode) {
    bool down = (static_cast<unsigned char>(keymap[keyCode / 8]) >> (keyCode % 8)) & 1u;
    std::uint8_t key = down ? directInputKeyOfX11KeyCode(keyCode) : 0;
    if (key != 0) keys[key] = kKeyDown;
  }
}

}  // namespace vesk
