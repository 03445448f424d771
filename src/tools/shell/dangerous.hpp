#pragma once
// The command texts that need the user's approval.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "tools/shell/command_reader.hpp"
#include "util/json.hpp"

namespace velmora::tools::shell {

struct DangerousPattern {
  std::string_view expression;  // matched case-insensitively from a command's word on, Unicode \b and \s
  std::string_view reason;      // follows "Команда затрагивает: "
};

extern const std::array<DangerousPattern, 13> DANGEROUS;

// The dialects of the interpreters the shell tools run: run_powershell's PowerShell, and run_cmd's
// cmd.exe on Windows or /bin/sh elsewhere.
std::span<const Dialect> powershell_dialect();
std::span<const Dialect> command_interpreter_dialect();
// What a terminal window runs a typed line with: a POSIX shell, or on Windows PowerShell or cmd.exe.
std::span<const Dialect> terminal_dialects();

// "Команда затрагивает: {reason}" for the first danger in the command text, with what the owner should
// see beside it (a decoded payload, a path) on a line of its own; empty text when nothing is dangerous.
// `own` are the dialects of the interpreter that will run it (see find_danger).
std::string assess_command_text(std::string_view command, std::span<const Dialect> own);

// The same for a call's "command" argument (missing: empty text; not text: its text form); without
// `own`, for the command interpreter of run_cmd.
std::string assess_command(const Json& args);
std::string assess_command(const Json& args, std::span<const Dialect> own);

}  // namespace velmora::tools::shell
