#pragma once
// Keys by name and typed text, sent straight to the platform's keyboard input (not through the mouse
// facility). Used by the keyboard tools, the volume and media tools and the live screen's direct input.
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::desktop {

// Lower-case key name -> Windows virtual-key code. "ctrl", "shift" and "alt" are the left-hand keys.
extern const std::map<std::string, std::uint16_t, std::less<>> VK;
// The codes sent as extended keys.
extern const std::set<std::uint16_t> EXTENDED;

// A key name that is not in VK; the message is "unknown key: {name}".
struct UnknownKey : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The virtual keys of one combination such as "ctrl+shift+s", in the order written: blanks around each
// name and letter case aside, "++" standing for "+plus", empty names dropped. Throws UnknownKey.
std::vector<std::uint16_t> combo_codes(std::string_view combo);

// Presses one combination such as "ctrl+shift+s": the keys in the order written, 20 ms after each,
// then releases them in reverse order, 20 ms after each. "++" stands for "+plus" ("ctrl++" is Ctrl
// and the "=" key). Every name is checked before any key is pressed (UnknownKey). A combination with
// no names ("+") presses nothing.
void press_combo(std::string_view combo);

// Types the text: a line feed as Enter, a tab as Tab, carriage returns skipped, every other code point
// as that character whatever the keyboard layout; `delay` seconds after each character typed.
void type_unicode(std::string_view text, double delay = 0.004);

}  // namespace velmora::desktop
