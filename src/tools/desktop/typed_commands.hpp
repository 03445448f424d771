#pragma once
// Commands the model types into a terminal rather than running them with run_cmd: which windows are
// terminals, what the model has typed into each since its last Enter, and the rating of a type_text or
// press_keys call that ends a line there, by the shell tools' own assessment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace velmora::tools {

// What the model's own typing tells of a terminal's command line: the text it typed there since the
// last Enter, which the line holds (with maybe more that others typed). Keys whose effect is not
// followed (arrows, Tab, Ctrl+C...) leave nothing known: empty text.
using CommandLine = std::string;

// What one keyboard call does to a command line.
struct LineEffect {
  std::vector<std::string> entered;  // the lines it sends with Enter, as far as known
  CommandLine line;                  // what is known of the line afterwards
};

// type_text: a line feed is Enter; a carriage return, which the typing skips, is taken as one too when
// rating, so that no line end goes unrated.
LineEffect type_into(const CommandLine& line, std::string_view text, bool enter_after);
// press_keys: Enter and Return (with any modifier), Ctrl+J, Ctrl+M and Ctrl+O send the line; a single
// unmodified key of a character, the space bar or Tab types it; any other key leaves nothing known. An
// unknown key name ends the call there, as press_keys does.
LineEffect press_into(const CommandLine& line, const std::vector<std::string>& combos, std::int64_t rounds);

// The combinations of a press_keys text: the pieces between runs of white space and commas.
std::vector<std::string> split_combos(std::string_view keys);

// Whether a window of these class names, run by the process of that name, is a terminal or a console.
bool is_terminal(const std::vector<std::string>& class_names, std::string_view process);

// The rating of a keyboard call into the focused window: 1 unless it ends a line in a terminal; then
// 2, or 3 with the shell tools' reason for a dangerous line.
struct TypingRating {
  int risk = 1;
  std::string reason;
};
TypingRating rate_typing(const Json& args);  // type_text's arguments as the model sent them
TypingRating rate_keys(const Json& args);    // press_keys' arguments as the model sent them

// The focused window when it is a terminal; nullopt for another window, none, or no desktop.
std::optional<std::uint64_t> focused_terminal();

// The tools' record of the terminals' command lines (at most 64 terminals, any thread). take_line gives
// the terminal's line and forgets it, so that a call failing halfway leaves nothing known; keep_line
// keeps the line the call left. Nothing is kept for no terminal.
CommandLine take_line(std::optional<std::uint64_t> terminal);
void keep_line(std::optional<std::uint64_t> terminal, const CommandLine& line);

}  // namespace velmora::tools
