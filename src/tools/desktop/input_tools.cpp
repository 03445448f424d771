// The mouse and keyboard tools: the model's hands, in physical screen pixels read from the grid. Typing
// that ends a line in a terminal runs a command, and is rated as one (typed_commands.hpp).
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "desktop/keyboard.hpp"
#include "desktop/mouse.hpp"
#include "tools/base/base.hpp"
#include "tools/desktop/register.hpp"
#include "tools/desktop/typed_commands.hpp"
#include "util/text.hpp"

namespace velmora::tools {
namespace {

// Every argument is read before the first input is sent, so a bad one moves nothing.
int coordinate(const Args& a, std::string_view name) {
  // Read as 64 bits and checked before narrowing: 3000000000 is above the int limit of 2147483647
  // and would otherwise turn into a different position.
  const std::int64_t value = a.integer(name);
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    throw ArgumentError(std::string(name) + ": " + std::to_string(value) + " is out of range");
  }
  return static_cast<int>(value);
}

std::string point_text(int x, int y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }

ToolResult mouse_click(const Args& a) {
  const int x = coordinate(a, "x"), y = coordinate(a, "y");
  const std::string button = a.text("button");
  const std::string pressed = button.empty() ? "left" : button;
  try {
    // Called only for its exception: an unknown button name is reported as an argument error
    // before the pointer has moved.
    desktop::mouse_button_named(pressed);
  } catch (const std::invalid_argument& e) {
    throw ArgumentError(std::string("button: ") + e.what());
  }
  const bool twice = a.boolean("double");
  desktop::mouse().move(x, y, 0.08);
  desktop::mouse().click(x, y, twice ? 2 : 1, 0.08, pressed);
  return button + (twice ? " double click at " : " click at ") + point_text(x, y);
}

ToolResult mouse_move(const Args& a) {
  const int x = coordinate(a, "x"), y = coordinate(a, "y");
  desktop::mouse().move(x, y, 0.1);
  return "pointer at " + point_text(x, y);
}

// Moves to the start, presses, travels with the button held and releases at the end point. The
// steps must keep this order, since the release is what ends the drag at (x2,y2), and the pauses
// keep press, travel and release apart.
ToolResult mouse_drag(const Args& a) {
  const int x1 = coordinate(a, "x1"), y1 = coordinate(a, "y1"), x2 = coordinate(a, "x2"), y2 = coordinate(a, "y2");
  const double duration = a.number("duration");
  desktop::mouse().move(x1, y1, 0.1);
  desktop::mouse().down("left");
  desktop::pause_for(0.1);
  // The travel value has a floor of 0.2: a duration of 0 or below becomes 0.2, while the default
  // 0.5 stays as it is.
  desktop::mouse().move(x2, y2, std::max(0.2, duration));
  desktop::pause_for(0.05);
  desktop::mouse().up("left");
  return "dragged " + point_text(x1, y1) + " -> " + point_text(x2, y2);
}

ToolResult mouse_scroll(const Args& a) {
  const std::int64_t amount = a.integer("amount");
  // The limit keeps the multiplication by 120 below within an int: 1000000 notches give 120000000.
  if (amount < -1000000 || amount > 1000000) throw ArgumentError("amount: " + std::to_string(amount) + " is out of range");
  // Both coordinates are needed for a move. With just one of them the wheel turns wherever the
  // pointer already is, and the lone value is ignored.
  const bool move_first = !a.is_null("x") && !a.is_null("y");
  const int x = move_first ? coordinate(a, "x") : 0, y = move_first ? coordinate(a, "y") : 0;
  if (move_first) desktop::mouse().move(x, y, 0.08);
  desktop::mouse().wheel(static_cast<int>(amount * 120));
  return "scrolled " + std::to_string(amount);
}

// Types the text and keeps the record of the unfinished terminal line in step with it, so that a
// command typed over several calls can be rated as a whole when Enter finally comes.
ToolResult type_text(const Args& a) {
  const std::string text = a.text("text");
  const bool enter = a.boolean("press_enter");
  // The window is looked up before typing, because the keys sent may move the focus; the same
  // handle is then used to take and to keep the line. It is empty when no terminal has the focus,
  // and both steps then do nothing.
  const std::optional<std::uint64_t> terminal = focused_terminal();
  // Taking the line also removes it from the record, so if the typing throws, no stale line is
  // left behind.
  const CommandLine line = take_line(terminal);
  desktop::type_unicode(text);
  if (enter) desktop::press_combo("enter");
  // With "git pu" kept and "sh" typed, "git push" is kept for the next call. With press_enter the
  // line has been sent, and the empty rest clears the terminal's entry.
  keep_line(terminal, type_into(line, text, enter).line);
  return "typed " + std::to_string(text::length(text)) + " chars" + (enter ? " + Enter" : "");
}

// Splits the keys at blanks and commas, so "tab tab enter" is three combos and "ctrl+s" is one,
// then presses the whole sequence once per round. As in type_text, the terminal's line is taken
// before the first key and kept again after the last.
ToolResult press_keys(const Args& a) {
  const std::vector<std::string> combos = split_combos(a.text("keys"));
  // A repeat of zero or below still presses the sequence once.
  const std::int64_t rounds = std::max<std::int64_t>(1, a.integer("repeat"));
  const std::optional<std::uint64_t> terminal = focused_terminal();
  const CommandLine line = take_line(terminal);
  for (std::int64_t round = 0; round < rounds; ++round) {
    for (const std::string& combo : combos) {
      desktop::press_combo(combo);
      desktop::pause_for(0.05);
    }
  }
  // press_into works out what the same keys did to the line: "l", "s" and "enter" send "ls" and
  // leave nothing to keep. It follows two rounds at most, so a high repeat costs nothing extra
  // here.
  keep_line(terminal, press_into(line, combos, rounds).line);
  std::string listed = "pressed ";
  // The sequence is listed once, whatever the repeat.
  for (std::size_t i = 0; i < combos.size(); ++i) listed += (i ? " " : "") + combos[i];
  return listed;
}

}  // namespace

// Registers the tools in the order promised in register.hpp. They all set gui, so run_tool sends
// them to the GUI executor.
void register_input_tools() {
  const Json integer = {{"type", "integer"}};
  tool({.name = "mouse_click",
        .description = "Click the mouse at real screen coordinates (x, y).",
        .params = {param("x", integer), param("y", integer),
                   param("button", {{"type", "string"}, {"enum", {"left", "right", "middle"}}}, "left"),
                   param("double", {{"type", "boolean"}, {"description", "Double click"}}, false)},
        .func = mouse_click,
        .risk = 1,
        .gui = true,
        .title = "Клик мышью"});
  tool({.name = "mouse_move",
        .description = "Move the mouse pointer to (x, y) without clicking (hover).",
        .params = {param("x", integer), param("y", integer)},
        .func = mouse_move,
        .risk = 1,
        .gui = true,
        .title = "Движение мыши"});
  tool({.name = "mouse_drag",
        .description = "Drag with the left button from (x1,y1) to (x2,y2).",
        .params = {param("x1", integer), param("y1", integer), param("x2", integer), param("y2", integer),
                   param("duration", {{"type", "number"}}, 0.5)},
        .func = mouse_drag,
        .risk = 1,
        .gui = true,
        .title = "Перетаскивание"});
  // The null defaults make x and y optional, and mouse_scroll tests for that null to decide
  // whether to move first.
  tool({.name = "mouse_scroll",
        .description = "Scroll the mouse wheel. amount>0 scrolls up, amount<0 scrolls down (in wheel notches, "
                       "e.g. -5). Optionally move to (x,y) first.",
        .params = {param("amount", integer), param("x", integer, nullptr), param("y", integer, nullptr)},
        .func = mouse_scroll,
        .risk = 1,
        .gui = true,
        .title = "Прокрутка"});
  // Both rating callbacks run rate_typing afresh, looking up the focused window each time. It only
  // peeks at the kept line, so rating a call leaves that line in place for type_text to take.
  tool({.name = "type_text",
        .description = "Type text into the currently focused field (Unicode, any language; keyboard layout does not "
                       "matter). Newlines are typed as Enter. Click the field first if needed.",
        .params = {param("text", {{"type", "string"}}),
                   param("press_enter", {{"type", "boolean"}, {"description", "Press Enter after typing"}}, false)},
        .func = type_text,
        .risk = 1,
        .gui = true,
        .assess = [](const Json& args) { return rate_typing(args).reason; },
        .risk_of = [](const Json& args) { return rate_typing(args).risk; },
        .title = "Ввод текста"});
  // The rating simulates two rounds of the keys, since a second round may send what the first one
  // left on the line: "enter l s" sends "ls" only when repeated.
  tool({.name = "press_keys",
        .description = "Press keyboard shortcuts / special keys. Examples: \"enter\", \"ctrl+s\", \"alt+f4\", \"win+r\", "
                       "\"ctrl+shift+esc\", \"tab tab enter\" (space-separated sequence). Keys: letters, digits, "
                       "f1-f24, enter, esc, tab, space, backspace, delete, home, end, pageup, pagedown, arrows "
                       "(up/down/left/right), ctrl, shift, alt, win, volumeup, volumedown, mute, playpause, "
                       "printscreen.",
        .params = {param("keys", {{"type", "string"}}), param("repeat", integer, 1)},
        .func = press_keys,
        .risk = 1,
        .gui = true,
        .assess = [](const Json& args) { return rate_keys(args).reason; },
        .risk_of = [](const Json& args) { return rate_keys(args).risk; },
        .title = "Нажатие клавиш"});
}

}  // namespace velmora::tools
