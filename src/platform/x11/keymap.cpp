#include "platform/x11/keymap.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <unordered_map>

namespace velmora::platform::x11 {

std::vector<KeySym> keysyms_for_virtual_key(std::uint16_t code) {
  if (code >= 'A' && code <= 'Z') return {static_cast<KeySym>(XK_a + (code - 'A'))};
  if (code >= '0' && code <= '9') return {static_cast<KeySym>(XK_0 + (code - '0'))};
  if (code >= 112 && code <= 135) return {static_cast<KeySym>(XK_F1 + (code - 112))};  // F1..F24
  static const std::unordered_map<std::uint16_t, std::vector<KeySym>> KEYS = {
      {8, {XK_BackSpace}}, {9, {XK_Tab}}, {13, {XK_Return}}, {16, {XK_Shift_L}}, {17, {XK_Control_L}},
      {18, {XK_Alt_L}}, {19, {XK_Pause}}, {20, {XK_Caps_Lock}}, {27, {XK_Escape}}, {32, {XK_space}},
      {33, {XK_Prior}}, {34, {XK_Next}}, {35, {XK_End}}, {36, {XK_Home}}, {37, {XK_Left}}, {38, {XK_Up}},
      {39, {XK_Right}}, {40, {XK_Down}}, {44, {XK_Print}}, {45, {XK_Insert}}, {46, {XK_Delete}},
      {91, {XK_Super_L}}, {92, {XK_Super_R}}, {93, {XK_Menu}}, {144, {XK_Num_Lock}}, {145, {XK_Scroll_Lock}},
      {160, {XK_Shift_L}}, {161, {XK_Shift_R}}, {162, {XK_Control_L}}, {163, {XK_Control_R}},
      {164, {XK_Alt_L}}, {165, {XK_Alt_R, XK_ISO_Level3_Shift}},
      {173, {XF86XK_AudioMute}}, {174, {XF86XK_AudioLowerVolume}}, {175, {XF86XK_AudioRaiseVolume}},
      {176, {XF86XK_AudioNext}}, {177, {XF86XK_AudioPrev}}, {178, {XF86XK_AudioStop}}, {179, {XF86XK_AudioPlay}},
      {186, {XK_semicolon}}, {187, {XK_equal}}, {188, {XK_comma}}, {189, {XK_minus}}, {190, {XK_period}},
      {191, {XK_slash}}, {192, {XK_grave}}, {219, {XK_bracketleft}}, {220, {XK_backslash}},
      {221, {XK_bracketright}}, {222, {XK_apostrophe}},
  };
  auto found = KEYS.find(code);
  return found == KEYS.end() ? std::vector<KeySym>{} : found->second;
}

KeySym keysym_for_char(char32_t ch) {
  // Latin-1 printable characters are their own keysyms; everything else has the Unicode keysym range.
  if ((ch >= 0x20 && ch <= 0x7e) || (ch >= 0xa0 && ch <= 0xff)) return static_cast<KeySym>(ch);
  return static_cast<KeySym>(0x01000000 | ch);
}

}  // namespace velmora::platform::x11
