// Pointer and keyboard input through SendInput: the events enter the same queue as the user's own
// devices, so they reach whichever window has the pointer or the focus.
#include "platform/input.hpp"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::platform {
namespace {

void send(std::vector<INPUT> inputs, const char* what) {
  const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (sent != inputs.size()) {
    // Windows refuses input into a program of a higher integrity level (UIPI) or a locked desk
    // without saying so: GetLastError is often 0 then.
    throw std::runtime_error(std::string("Windows did not accept the ") + what + " (SendInput inserted " +
                             std::to_string(sent) + " of " + std::to_string(inputs.size()) +
                             " events, error " + std::to_string(GetLastError()) +
                             "): another desk or a program with higher rights may have the input");
  }
}

INPUT mouse_input(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.mouseData = data;
  input.mi.dwFlags = flags;
  return input;
}

INPUT key_input(WORD vk, WORD scan, DWORD flags) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = scan;
  input.ki.dwFlags = flags;
  return input;
}

// Absolute coordinates run from 0 to 65535 over the virtual desk. The start of the pixel plus one unit
// lands on that pixel under either rule a system may apply to turn them back: truncating
// n * size / 65536, or rounding n * size / 65535 (Wine's; exact for desks under 16384 pixels).
LONG to_absolute(int pixel, int origin, int size) {
  const long long offset = static_cast<long long>(pixel) - origin;
  const long long n = offset * 65536 / size + 1;
  return static_cast<LONG>(std::clamp<long long>(n, 0, 65535));
}

}  // namespace

Point pointer_position() {
  POINT point{};
  if (!GetCursorPos(&point)) {
    throw std::runtime_error("the pointer position is not available (error " + std::to_string(GetLastError()) + ")");
  }
  return {point.x, point.y};
}

void move_pointer(int x, int y) {
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (width <= 0 || height <= 0) throw std::runtime_error("there is no desk to move the pointer on");
  send({mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK, to_absolute(x, left, width),
                    to_absolute(y, top, height))},
       "pointer move");
}

void mouse_button(MouseButton button, bool down) {
  DWORD flags = 0;
  switch (button) {
    case MouseButton::left: flags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP; break;
    case MouseButton::right: flags = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP; break;
    case MouseButton::middle: flags = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP; break;
  }
  send({mouse_input(flags)}, "mouse button");
}

// Windows programs add up parts of a notch themselves, so the delta goes as it is.
void turn_wheel(int delta) {
  if (delta == 0) return;
  send({mouse_input(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(delta))}, "wheel turn");
}

void send_virtual_key(std::uint16_t code, bool extended, bool release) {
  if (code == 0 || code > 0xFE) throw std::invalid_argument("no key for virtual-key code " + std::to_string(code));
  // The scan code too: programs that read it (games, remote desktops) see a real key.
  const WORD scan = static_cast<WORD>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC));
  const DWORD flags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (release ? KEYEVENTF_KEYUP : 0);
  send({key_input(code, scan, flags)}, "key press");
}

void send_unicode_char(char32_t ch) {
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
    throw std::invalid_argument("not a Unicode character: " + std::to_string(static_cast<unsigned long>(ch)));
  }
  // A character outside the basic plane goes as its surrogate pair, each half pressed and released.
  std::vector<WORD> units;
  if (ch >= 0x10000) {
    units = {static_cast<WORD>(0xD800 + ((ch - 0x10000) >> 10)), static_cast<WORD>(0xDC00 + ((ch - 0x10000) & 0x3FF))};
  } else {
    units = {static_cast<WORD>(ch)};
  }
  std::vector<INPUT> inputs;
  for (WORD unit : units) {
    inputs.push_back(key_input(0, unit, KEYEVENTF_UNICODE));
    inputs.push_back(key_input(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
  }
  send(std::move(inputs), "typed character");
}

}  // namespace velmora::platform
