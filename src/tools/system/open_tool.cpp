// open: URLs, files and folders in their default programs, programs by name, programs with arguments.
#include "tools/system/system_tools.hpp"

#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "tools/base/text.hpp"
#include "tools/shell/dangerous.hpp"
#include "tools/system/launch.hpp"
#include "util/env.hpp"
#include "util/text.hpp"

namespace velmora::tools::system {
namespace {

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

int open_risk(const Json& call) { return argument_text(call, "args").empty() ? 1 : 2; }

std::string assess_open(const Json& call) {
  const std::string args = argument_text(call, "args");
  if (args.empty()) return "";
  // The same command text the call would run; one the interpreter cannot take is refused when run.
  return shell::assess_command({{"command", command_text(expanded_target(argument_text(call, "target")), args)}});
}

}  // namespace velmora::tools::system
