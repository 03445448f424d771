#include "tools/desktop/typed_commands.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "desktop/keyboard.hpp"
#include "platform/system_info.hpp"
#include "platform/windows.hpp"
#include "tools/base/text.hpp"
#include "tools/shell/dangerous.hpp"
#include "util/text.hpp"

namespace velmora::tools {
namespace {

constexpr std::size_t KEPT_TERMINALS = 64;
constexpr std::size_t FOLLOWED_LINE = 65536;  // bytes

// Window classes and program names of terminals and consoles, lower-cased, without ".exe". Names with
// "terminal" in them, or ending in "term", count too.
constexpr std::string_view TERMINAL_NAMES[] = {
    "st", "st-256color", "stterm", "urxvt", "urxvtd", "rxvt", "rxvt-unicode", "konsole", "org.kde.konsole",
    "alacritty", "kitty", "tilix", "com.gexperts.tilix", "foot", "footclient", "terminator", "mintty", "sakura",
    "terminology", "guake", "tilda", "yakuake", "ptyxis", "org.gnome.ptyxis", "kgx", "org.gnome.console",
    "blackbox", "com.raggesilver.blackbox", "contour", "ghostty", "com.mitchellh.ghostty", "rio", "hyper",
    "tabby", "termite", "zutty", "wezterm-gui", "org.wezfurlong.wezterm",
    // Windows: the console host, Windows Terminal, the shells themselves, ConEmu, PuTTY
    "consolewindowclass", "cascadia_hosting_window_class", "windowsterminal", "wt", "openconsole", "conhost",
    "cmd", "powershell", "powershell_ise", "pwsh", "bash", "wsl", "virtualconsoleclass", "conemu", "conemu64",
    "putty", "puttytel"};

std::string program_name(std::string_view name) {
  std::string lower = text::to_lower(text::trim(name));
  if (lower.ends_with(".exe")) lower.resize(lower.size() - 4);
  return lower;
}

bool terminal_name(std::string_view name) {
  const std::string program = program_name(name);
  if (program.empty()) return false;
  return std::ranges::find(TERMINAL_NAMES, program) != std::end(TERMINAL_NAMES) ||
         program.find("terminal") != std::string::npos || program.ends_with("term");
}

// A line grown past the limit is no longer followed.
CommandLine followed(std::string line) { return line.size() > FOLLOWED_LINE ? std::string() : line; }

constexpr std::uint16_t ENTER = 13, LEFT_CTRL = 162, RIGHT_CTRL = 163;

// Enter with any modifier (Shift+Enter sends it too in most terminals), and the control characters of
// a line end (Ctrl+J, Ctrl+M) or of bash's "run and fetch the next" (Ctrl+O).
bool sends_line(const std::vector<std::uint16_t>& codes) {
  const auto has = [&codes](std::uint16_t code) { return std::ranges::find(codes, code) != codes.end(); };
  return has(ENTER) || ((has(LEFT_CTRL) || has(RIGHT_CTRL)) && (has('J') || has('M') || has('O')));
}

// The character a single unmodified key types on a US layout (its face without Shift); Tab as the tab
// that type_text types for it.
std::optional<char> typed_character(const std::vector<std::uint16_t>& codes) {
  if (codes.size() != 1) return std::nullopt;
  const std::uint16_t code = codes[0];
  if (code >= 'A' && code <= 'Z') return static_cast<char>(code - 'A' + 'a');
  if ((code >= '0' && code <= '9') || code == ' ' || code == '\t') return static_cast<char>(code);
  constexpr std::pair<std::uint16_t, char> PUNCTUATION[] = {{186, ';'}, {187, '='}, {188, ','}, {189, '-'},
                                                            {190, '.'}, {191, '/'}, {192, '`'}, {219, '['},
                                                            {220, '\\'}, {221, ']'}, {222, '\''}};
  for (const auto& [key, character] : PUNCTUATION) {
    if (key == code) return character;
  }
  return std::nullopt;
}

// The lines sent rated together: a backslash at a line's end carries the command on to the next.
TypingRating rating_of(const LineEffect& effect) {
  if (effect.entered.empty()) return {};
  std::string sent;
  for (const std::string& line : effect.entered) sent += line + "\n";
  std::string reason = shell::assess_command_text(sent, shell::terminal_dialects());
  return reason.empty() ? TypingRating{2, ""} : TypingRating{3, std::move(reason)};
}

class KeptLines {
 public:
  CommandLine peek(std::uint64_t terminal) {
    std::lock_guard lock(mutex_);
    const auto found = lines_.find(terminal);
    return found == lines_.end() ? CommandLine() : found->second.first;
  }
  CommandLine take(std::uint64_t terminal) {
    std::lock_guard lock(mutex_);
    const auto found = lines_.find(terminal);
    if (found == lines_.end()) return {};
    CommandLine line = std::move(found->second.first);
    lines_.erase(found);
    return line;
  }
  void keep(std::uint64_t terminal, const CommandLine& line) {
    std::lock_guard lock(mutex_);
    if (line.empty()) {
      lines_.erase(terminal);
      return;
    }
    if (lines_.size() >= KEPT_TERMINALS && !lines_.contains(terminal)) {  // the one typed into longest ago goes
      lines_.erase(std::ranges::min_element(lines_, {}, [](const auto& kept) { return kept.second.second; }));
    }
    lines_[terminal] = {line, ++clock_};
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::pair<std::string, std::uint64_t>> lines_;  // terminal -> line, when typed
  std::uint64_t clock_ = 0;
};

KeptLines& kept_lines() {
  static KeptLines lines;
  return lines;
}

std::string argument_text(const Json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || args[name].is_null()) return "";
  return value_text(args[name]);
}

}  // namespace

LineEffect type_into(const CommandLine& line, std::string_view text, bool enter_after) {
  LineEffect effect{{}, line};
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      effect.entered.push_back(effect.line);
      if (c == '\n') effect.line.clear();  // a carriage return is skipped by the typing: the line goes on
    } else {
      effect.line.push_back(c);
    }
  }
  if (enter_after) {
    effect.entered.push_back(effect.line);
    effect.line.clear();
  }
  effect.line = followed(std::move(effect.line));
  return effect;
}

LineEffect press_into(const CommandLine& line, const std::vector<std::string>& combos, std::int64_t rounds) {
  LineEffect effect{{}, line};
  // A third round and later ones send what the second sent, from the line the second left.
  for (std::int64_t round = 0; round < std::clamp<std::int64_t>(rounds, 1, 2); ++round) {
    for (const std::string& combo : combos) {
      std::vector<std::uint16_t> codes;
      try {
        codes = desktop::combo_codes(combo);
      } catch (const desktop::UnknownKey&) {
        effect.line.clear();  // the call ends here
        return effect;
      }
      if (sends_line(codes)) {
        effect.entered.push_back(effect.line);
        effect.line.clear();
      } else if (const auto character = typed_character(codes)) {
        effect.line = followed(effect.line + *character);
      } else {
        effect.line.clear();
      }
    }
  }
  if (rounds > 2 && effect.entered.empty()) effect.line.clear();  // typed again and again: not followed
  return effect;
}

bool is_terminal(const std::vector<std::string>& class_names, std::string_view process) {
  return terminal_name(process) || std::ranges::any_of(class_names, terminal_name);
}

std::optional<std::uint64_t> focused_terminal() {
  try {
    const std::optional<platform::WindowInfo> focused = platform::focused_window();
    if (!focused) return std::nullopt;
    const std::string process = focused->pid > 0 ? platform::process_name(focused->pid).value_or("") : "";
    if (!is_terminal(focused->class_names, process)) return std::nullopt;
    return focused->handle;
  } catch (const std::exception&) {
    return std::nullopt;  // no desktop: nothing is typed anywhere
  }
}

CommandLine take_line(std::optional<std::uint64_t> terminal) {
  return terminal ? kept_lines().take(*terminal) : CommandLine();
}

void keep_line(std::optional<std::uint64_t> terminal, const CommandLine& line) {
  if (terminal) kept_lines().keep(*terminal, line);
}

TypingRating rate_typing(const Json& args) {
  const std::optional<std::uint64_t> terminal = focused_terminal();
  if (!terminal) return {};
  const bool enter_after = args.is_object() && args.contains("press_enter") && flag_value(args["press_enter"]);
  return rating_of(type_into(kept_lines().peek(*terminal), argument_text(args, "text"), enter_after));
}

TypingRating rate_keys(const Json& args) {
  const std::optional<std::uint64_t> terminal = focused_terminal();
  if (!terminal) return {};
  // Rated as two rounds whatever the repeat: more only send again what the second sent.
  return rating_of(press_into(kept_lines().peek(*terminal), split_combos(argument_text(args, "keys")), 2));
}

std::vector<std::string> split_combos(std::string_view keys) {
  std::vector<std::string> combos;
  std::u32string piece;
  for (char32_t ch : text::to_u32(keys)) {
    if (text::is_space(ch) || ch == U',') {
      if (!piece.empty()) combos.push_back(text::to_utf8(piece));
      piece.clear();
    } else {
      piece.push_back(ch);
    }
  }
  if (!piece.empty()) combos.push_back(text::to_utf8(piece));
  return combos;
}

}  // namespace velmora::tools
