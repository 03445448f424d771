#pragma once
// Windows virtual-key codes as X keysyms.
#include <X11/X.h>

#include <cstdint>
#include <vector>

namespace velmora::platform::x11 {

// The keysyms that stand for a virtual-key code, the preferred one first (e.g. right Alt, then the
// AltGr level shift that many layouts put there); empty for a code without an X counterpart.
std::vector<KeySym> keysyms_for_virtual_key(std::uint16_t code);

// The keysym that types a Unicode character.
KeySym keysym_for_char(char32_t ch);

}  // namespace velmora::platform::x11
