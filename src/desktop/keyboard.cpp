#include "desktop/keyboard.hpp"

#include "desktop/mouse.hpp"
#include "platform/input.hpp"
#include "util/text.hpp"

namespace velmora::desktop {
namespace {

std::map<std::string, std::uint16_t, std::less<>> make_vk() {
  std::map<std::string, std::uint16_t, std::less<>> vk = {
      {"ctrl", 162}, {"control", 162}, {"rctrl", 163}, {"shift", 160}, {"rshift", 161},
      {"alt", 164}, {"ralt", 165}, {"altgr", 165},
      {"win", 91}, {"windows", 91}, {"super", 91}, {"lwin", 91}, {"rwin", 92},
      {"apps", 93}, {"menu", 93}, {"contextmenu", 93},
      {"enter", 13}, {"return", 13}, {"tab", 9}, {"esc", 27}, {"escape", 27}, {"space", 32},
      {"backspace", 8}, {"bs", 8}, {"delete", 46}, {"del", 46}, {"insert", 45}, {"ins", 45},
      {"home", 36}, {"end", 35}, {"pageup", 33}, {"pgup", 33}, {"pagedown", 34}, {"pgdn", 34},
      {"left", 37}, {"up", 38}, {"right", 39}, {"down", 40},
      {"printscreen", 44}, {"prtsc", 44}, {"capslock", 20}, {"numlock", 144}, {"scrolllock", 145},
      {"pause", 19},
      {"volumeup", 175}, {"volumedown", 174}, {"volumemute", 173}, {"mute", 173},
      {"playpause", 179}, {"nexttrack", 176}, {"prevtrack", 177}, {"stop", 178},
      {";", 186}, {"=", 187}, {"plus", 187}, {",", 188}, {"-", 189}, {"minus", 189}, {".", 190},
      {"/", 191}, {"`", 192}, {"[", 219}, {"\\", 220}, {"]", 221}, {"'", 222},
  };
  for (char c = 'a'; c <= 'z'; ++c) vk[std::string(1, c)] = static_cast<std::uint16_t>(c - 'a' + 'A');
  for (char c = '0'; c <= '9'; ++c) vk[std::string(1, c)] = static_cast<std::uint16_t>(c);
  for (int n = 1; n <= 24; ++n) vk["f" + std::to_string(n)] = static_cast<std::uint16_t>(111 + n);
  return vk;
}

constexpr double KEY_PAUSE = 0.02;

}  // namespace

const std::map<std::string, std::uint16_t, std::less<>> VK = make_vk();
const std::set<std::uint16_t> EXTENDED = {33, 34, 35, 36, 37, 38, 39, 40, 44, 45, 46, 91, 92, 93, 144, 163, 165};

std::vector<std::uint16_t> combo_codes(std::string_view combo) {
  const std::string spelled = text::replace_all(text::trim(combo), "++", "+plus");
  std::vector<std::uint16_t> codes;
  std::string_view rest = spelled;
  for (;;) {
    const std::size_t plus = rest.find('+');
    const std::string name = text::to_lower(text::trim(rest.substr(0, plus)));
    if (!name.empty()) {
      auto found = VK.find(name);
      if (found == VK.end()) throw UnknownKey("unknown key: " + name);
      codes.push_back(found->second);
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  return codes;
}

void press_combo(std::string_view combo) {
  const std::vector<std::uint16_t> codes = combo_codes(combo);
  for (std::uint16_t code : codes) {
    platform::send_virtual_key(code, EXTENDED.contains(code), false);
    pause_for(KEY_PAUSE);
  }
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    platform::send_virtual_key(*it, EXTENDED.contains(*it), true);
    pause_for(KEY_PAUSE);
  }
}

void type_unicode(std::string_view text, double delay) {
  for (char32_t ch : text::to_u32(text)) {
    if (ch == U'\r') continue;
    if (ch == U'\n') {
      press_combo("enter");
    } else if (ch == U'\t') {
      press_combo("tab");
    } else {
      platform::send_unicode_char(ch);
    }
    pause_for(delay);
  }
}

}  // namespace velmora::desktop
