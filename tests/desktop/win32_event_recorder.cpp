// The Windows event recorder of the desktop tests: a window over the whole screen with the picture of
// x_event_recorder.cpp that takes the keyboard focus and prints, one line each, the input it receives
// in the words of the X recorder, so that one test reads both:
//   ready
//   press <button> <x> <y> | release <button> <x> <y> | motion <x> <y>     (screen coordinates)
//   key-down <keysym name> <keysym hex> | key-up <keysym name> <keysym hex>
// Buttons are numbered as X does (1 left, 2 middle, 3 right), and every whole wheel notch (120 units,
// parts added up) is a press and release of button 4 (away from the user) or 5. Keys are named by the
// keysym of the same key on a US keyboard; a typed character (VK_PACKET, both halves of a surrogate
// pair as one) by its own keysym, as X names a character without a key of its own.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Keysym {
  std::string name;
  unsigned long value = 0;
};

Keysym keysym_of_char(char32_t ch) {
  const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
  if (alnum) return {std::string(1, static_cast<char>(ch)), ch};
  char name[16];
  std::snprintf(name, sizeof name, ch > 0xFFFF ? "U%08lX" : "U%04lX", static_cast<unsigned long>(ch));
  return {name, ch < 0x100 ? ch : 0x1000000UL + ch};
}

Keysym keysym_of_key(WPARAM wparam, LPARAM flags) {
  const auto vk = static_cast<unsigned long>(wparam);
  const bool extended = (flags >> 24) & 1;
  const unsigned scan = (flags >> 16) & 0xFF;
  if (vk >= 'A' && vk <= 'Z') return keysym_of_char(static_cast<char32_t>(vk - 'A' + 'a'));
  if (vk >= '0' && vk <= '9') return keysym_of_char(static_cast<char32_t>(vk));
  if (vk >= VK_F1 && vk <= VK_F24) return {"F" + std::to_string(vk - VK_F1 + 1), 0xFFBEUL + (vk - VK_F1)};
  switch (vk) {
    case VK_CONTROL: return extended ? Keysym{"Control_R", 0xFFE4} : Keysym{"Control_L", 0xFFE3};
    case VK_SHIFT: return scan == 0x36 ? Keysym{"Shift_R", 0xFFE2} : Keysym{"Shift_L", 0xFFE1};
    case VK_MENU: return extended ? Keysym{"Alt_R", 0xFFEA} : Keysym{"Alt_L", 0xFFE9};
    case VK_LWIN: return {"Super_L", 0xFFEB};
    case VK_RWIN: return {"Super_R", 0xFFEC};
    case VK_APPS: return {"Menu", 0xFF67};
    case VK_ESCAPE: return {"Escape", 0xFF1B};
    case VK_RETURN: return {"Return", 0xFF0D};
    case VK_TAB: return {"Tab", 0xFF09};
    case VK_BACK: return {"BackSpace", 0xFF08};
    case VK_SPACE: return {"space", 0x20};
    case VK_DELETE: return {"Delete", 0xFFFF};
    case VK_INSERT: return {"Insert", 0xFF63};
    case VK_HOME: return {"Home", 0xFF50};
    case VK_END: return {"End", 0xFF57};
    case VK_PRIOR: return {"Prior", 0xFF55};
    case VK_NEXT: return {"Next", 0xFF56};
    case VK_LEFT: return {"Left", 0xFF51};
    case VK_UP: return {"Up", 0xFF52};
    case VK_RIGHT: return {"Right", 0xFF53};
    case VK_DOWN: return {"Down", 0xFF54};
    case VK_OEM_PLUS: return {"equal", 0x3D};
    case VK_OEM_MINUS: return {"minus", 0x2D};
    case VK_OEM_COMMA: return {"comma", 0x2C};
    case VK_OEM_PERIOD: return {"period", 0x2E};
    case VK_OEM_1: return {"semicolon", 0x3B};
    case VK_OEM_2: return {"slash", 0x2F};
    case VK_OEM_3: return {"grave", 0x60};
    case VK_OEM_4: return {"bracketleft", 0x5B};
    case VK_OEM_5: return {"backslash", 0x5C};
    case VK_OEM_6: return {"bracketright", 0x5D};
    case VK_OEM_7: return {"apostrophe", 0x27};
    case VK_VOLUME_MUTE: return {"XF86AudioMute", 0x1008FF12};
    case VK_VOLUME_DOWN: return {"XF86AudioLowerVolume", 0x1008FF11};
    case VK_VOLUME_UP: return {"XF86AudioRaiseVolume", 0x1008FF13};
    case VK_MEDIA_NEXT_TRACK: return {"XF86AudioNext", 0x1008FF17};
    case VK_MEDIA_PREV_TRACK: return {"XF86AudioPrev", 0x1008FF16};
    case VK_MEDIA_STOP: return {"XF86AudioStop", 0x1008FF15};
    case VK_MEDIA_PLAY_PAUSE: return {"XF86AudioPlay", 0x1008FF14};
    default: {
      char name[16];
      std::snprintf(name, sizeof name, "VK_%02X", static_cast<unsigned>(vk));
      return {name, 0};
    }
  }
}

void print_key(bool down, const Keysym& sym) {
  std::printf("%s %s 0x%lx\n", down ? "key-down" : "key-up", sym.name.c_str(), sym.value);
}

void print_button(bool down, int button, POINT at) {
  std::printf("%s %d %ld %ld\n", down ? "press" : "release", button, at.x, at.y);
}

// What the window procedure keeps between messages.
struct State {
  bool painted = false, ready = false;
  POINT last_motion{-1, -1};
  int wheel_rest = 0;
  bool packet_down = false;  // a typed character's key is down: its WM_CHAR names it
  char16_t high_surrogate = 0;
  bool char_printed = false;
  Keysym typed;
} state;

POINT screen_point(HWND hwnd, LPARAM lparam) {
  POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
  ClientToScreen(hwnd, &at);
  return at;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd, &paint);
      const RECT white{300, 200, 500, 300}, green{520, 310, 530, 320};
      FillRect(dc, &white, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      HBRUSH green_brush = CreateSolidBrush(RGB(0, 200, 0));
      FillRect(dc, &green, green_brush);
      DeleteObject(green_brush);
      EndPaint(hwnd, &paint);
      GdiFlush();
      state.painted = true;
      return 0;
    }
    case WM_TIMER:  // until the window is painted and has the focus
      if (state.painted && GetForegroundWindow() == hwnd && GetFocus() == hwnd) {
        KillTimer(hwnd, wparam);
        state.ready = true;
        std::printf("ready\n");
      } else {
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
      }
      break;
    case WM_MOUSEMOVE: {
      const POINT at = screen_point(hwnd, lparam);
      // Windows repeats the position when a window changes under the pointer; X reports no such motion.
      if (at.x != state.last_motion.x || at.y != state.last_motion.y) {
        state.last_motion = at;
        if (state.ready) std::printf("motion %ld %ld\n", at.x, at.y);
      }
      return 0;
    }
    case WM_LBUTTONDOWN: print_button(true, 1, screen_point(hwnd, lparam)); return 0;
    case WM_LBUTTONUP: print_button(false, 1, screen_point(hwnd, lparam)); return 0;
    case WM_MBUTTONDOWN: print_button(true, 2, screen_point(hwnd, lparam)); return 0;
    case WM_MBUTTONUP: print_button(false, 2, screen_point(hwnd, lparam)); return 0;
    case WM_RBUTTONDOWN: print_button(true, 3, screen_point(hwnd, lparam)); return 0;
    case WM_RBUTTONUP: print_button(false, 3, screen_point(hwnd, lparam)); return 0;
    case WM_MOUSEWHEEL: {
      const POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};  // already on the screen
      state.wheel_rest += GET_WHEEL_DELTA_WPARAM(wparam);
      for (; state.wheel_rest >= WHEEL_DELTA; state.wheel_rest -= WHEEL_DELTA) {
        print_button(true, 4, at);
        print_button(false, 4, at);
      }
      for (; state.wheel_rest <= -WHEEL_DELTA; state.wheel_rest += WHEEL_DELTA) {
        print_button(true, 5, at);
        print_button(false, 5, at);
      }
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (wparam == VK_PACKET) {
        state.packet_down = true;
      } else {
        print_key(true, keysym_of_key(wparam, lparam));
      }
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (wparam != VK_PACKET) {
        print_key(false, keysym_of_key(wparam, lparam));
      } else if (state.char_printed) {  // not after the first half of a surrogate pair
        print_key(false, state.typed);
        state.char_printed = false;
      }
      state.packet_down = false;
      return 0;
    case WM_CHAR:
      if (state.packet_down) {
        const auto unit = static_cast<char16_t>(wparam);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          state.high_surrogate = unit;
        } else {
          char32_t ch = unit;
          if (unit >= 0xDC00 && unit <= 0xDFFF && state.high_surrogate) {
            ch = 0x10000 + ((static_cast<char32_t>(state.high_surrogate) - 0xD800) << 10) + (unit - 0xDC00);
          }
          state.high_surrogate = 0;
          state.typed = keysym_of_char(ch);
          state.char_printed = true;
          print_key(true, state.typed);
        }
      }
      return 0;
    case WM_SYSCHAR:
    case WM_SYSCOMMAND:
      if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) != SC_KEYMENU) break;
      return 0;  // no menu loop for Alt or F10: it would take the keys that follow
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int main() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = CreateSolidBrush(RGB(40, 90, 160));
  window_class.lpszClassName = L"VelmoraEventRecorder";
  if (!RegisterClassW(&window_class)) {
    std::fprintf(stderr, "win32_event_recorder: no window class (error %lu)\n", GetLastError());
    return 1;
  }
  const HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, L"Velmora event recorder",
                                    WS_POPUP | WS_VISIBLE, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                                    GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, instance, nullptr);
  if (!hwnd) {
    std::fprintf(stderr, "win32_event_recorder: no window (error %lu)\n", GetLastError());
    return 1;
  }
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
  UpdateWindow(hwnd);
  SetTimer(hwnd, 1, 20, nullptr);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
    std::fflush(stdout);
  }
  return 0;
}
