// open: URLs, files and folders in their default programs, programs by name, programs with arguments.
#include "tools/system/system_tools.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "tools/base/text.hpp"
#include "tools/shell/dangerous.hpp"
#include "tools/system/launch.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::tools::system {
namespace {

namespace fs = std::filesystem;

std::string strip_quotes(std::string t) {
  const auto first = t.find_first_not_of('"');
  if (first == std::string::npos) return "";
  const auto last = t.find_last_not_of('"');
  return t.substr(first, last - first + 1);
}

// The target as it is opened: white space, then double quotes stripped at both ends, variables expanded.
std::string expanded_target(const std::string& target) { return expand_vars(strip_quotes(text::trim(target))); }

// The interpreter's command text for a target with arguments: the target quoted so that none of its
// characters reaches the interpreter, the arguments as written, like a typed command.
std::string command_text(const std::string& t, const std::string& args) {
  return platform::quote_for_interpreter(t) + " " + args;
}

// A parameter of the call as the tool will read it (the model may send any JSON type): missing is empty.
std::string argument_text(const Json& call, const char* name) {
  if (!call.is_object() || !call.contains(name) || call[name].is_null()) return "";
  return value_text(call[name]);
}

// Files that run as programs when opened: executables, scripts, installers, shortcuts and launchers.
constexpr std::string_view PROGRAM_EXTENSIONS[] = {
    ".exe", ".com", ".bat", ".cmd", ".ps1", ".psm1", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh", ".wsc",
    ".msi", ".msp", ".msix", ".appx", ".lnk", ".url", ".scr", ".pif", ".cpl", ".hta", ".reg", ".inf", ".scf",
    ".application", ".appref-ms", ".settingcontent-ms", ".jar", ".sh", ".bash", ".zsh", ".ksh", ".csh", ".fish",
    ".command", ".desktop", ".py", ".pyw", ".pyz", ".pl", ".rb", ".php", ".run", ".bin", ".appimage", ".deb",
    ".rpm", ".flatpakref"};

// "scheme:..." with a scheme of two characters or more (one is a drive letter).
std::string_view url_scheme(std::string_view t) {
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon < 2) return {};
  const std::string_view scheme = t.substr(0, colon);
  const auto allowed = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) || !std::all_of(scheme.begin(), scheme.end(), allowed)) return {};
  return scheme;
}

bool is_program_file(const fs::path& file) {
  const std::string name = text::to_lower(path_text(file.filename()));
  for (std::string_view extension : PROGRAM_EXTENSIONS) {
    if (name.ends_with(extension)) return true;
  }
  std::error_code error;
  const fs::perms perms = fs::status(file, error).permissions();
  return !error && (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}

// Whether opening `t` without arguments starts a program: a name the opener looks up as a program, an
// existing program or script, a file: URL of one. A URL of another scheme, an existing folder or
// document opens in the program made for it.
bool starts_a_program(const std::string& t) {
  std::string_view target = t;
  if (const std::string_view scheme = url_scheme(target); !scheme.empty()) {
    if (text::to_lower(scheme) != "file") return false;
    target.remove_prefix(scheme.size() + 1);
    if (target.starts_with("//localhost/")) target.remove_prefix(11);  // file://localhost/path
    else if (target.starts_with("//")) target.remove_prefix(2);       // file:///path
  }
  const fs::path path = to_path(target);
  const auto existing = platform::file_info(path);
  if (!existing) return true;
  return !existing->folder && is_program_file(path);
}

}  // namespace

ToolResult open(const Args& a) {
  const std::string target = a.text("target"), args = a.text_or("args", "");
  const std::string t = expanded_target(target);
  if (!args.empty()) {
    platform::Program program = platform::interpreter_running(command_text(t, args));
    // A batch file runs in a console of its own, where the person at the PC sees it and can answer it.
    const std::string lower = text::to_lower(t);
    program.own_console = lower.ends_with(".bat") || lower.ends_with(".cmd");
    carry_out(program);
    return "started: " + t + " " + args;
  }
  try {
    if (carry_out(platform::default_action(t))) return "opened: " + t;
  } catch (const platform::ProgramNotFound&) {
  } catch (const platform::SpawnError&) {
  }
  carry_out(platform::opener_fallback(t));
  return "start issued: " + t;
}

int open_risk(const Json& call) {
  if (!argument_text(call, "args").empty()) return 2;
  return starts_a_program(expanded_target(argument_text(call, "target"))) ? 2 : 1;
}

std::string assess_open(const Json& call) {
  const std::string args = argument_text(call, "args");
  if (args.empty()) return "";
  // The same command text the call would run; one the interpreter cannot take is refused when run.
  return shell::assess_command({{"command", command_text(expanded_target(argument_text(call, "target")), args)}});
}

}  // namespace velmora::tools::system
