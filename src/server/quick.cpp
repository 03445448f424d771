// Quick actions: one-tap commands of the owner, each one tool call without the model or approvals.
#include <array>

#include "runtime/executor.hpp"
#include "server/fields.hpp"
#include "server/dispatch.hpp"
#include "tools/base/run.hpp"
#include "util/shell_quote.hpp"
#include "util/text.hpp"

namespace velmora::server {

namespace asio = boost::asio;

namespace {
constexpr std::size_t QUICK_TEXT = 6000;

struct QuickAction {
  std::string_view action;
  std::string_view tool;
  std::string_view argument;  // the fixed "action" argument, when the tool takes one
};

// The "shell" action runs the owner's command in the system's shell: PowerShell on Windows, elsewhere
// the user's login shell ($SHELL, else /bin/sh), started from the classic interpreter.
#ifdef _WIN32
constexpr std::string_view SHELL_TOOL = "run_powershell";
std::string shell_command(const std::string& text) { return text; }
#else
constexpr std::string_view SHELL_TOOL = "run_cmd";
std::string shell_command(const std::string& text) { return "exec \"${SHELL:-/bin/sh}\" -c " + quote_for_sh(text); }
#endif

constexpr std::array<QuickAction, 22> ACTIONS{{
    {"lock", "power", "lock"},           {"sleep", "power", "sleep"},
    {"shutdown", "power", "shutdown"},   {"restart", "power", "restart"},
    {"hibernate", "power", "hibernate"}, {"volume_up", "volume", "up"},
    {"volume_down", "volume", "down"},   {"mute", "volume", "mute"},
    {"play_pause", "media", "play_pause"}, {"next", "media", "next"},
    {"previous", "media", "previous"},   {"system_info", "system_info", ""},
    {"windows", "list_windows", ""},     {"clipboard_get", "clipboard", "get"},
    {"clipboard_set", "clipboard", "set"}, {"cancel_shutdown", "run_cmd", ""},
    {"open_url", "open", ""},            {"type", "type_text", ""},
    {"keys", "press_keys", ""},          {"volume_set", "volume", "set"},
    {"powershell", "run_powershell", ""}, {"shell", SHELL_TOOL, ""},
}};

// The value as a text: a text as it is, nothing when absent or null, true/false as "True"/"False".
std::string value_text(const protocol::Quick& message) {
  return protocol::text_of(message.value.value_or(Json()), "");
}

// The volume level: a whole number (a fraction cut toward zero), 50 when absent.
long long volume_level(const protocol::Quick& message) {
  if (!message.value) return 50;
  auto level = config::read_whole_number(*message.value);
  if (!level || message.value->is_boolean()) throw std::invalid_argument("value must be a whole number");
  return *level;
}

Json arguments_for(const QuickAction& entry, const protocol::Quick& message) {
  Json args = Json::object();
  if (!entry.argument.empty()) args["action"] = entry.argument;
  std::string_view action = entry.action;
  if (action == "clipboard_set") args["text"] = value_text(message);
  if (action == "cancel_shutdown") args["command"] = "shutdown /a";
  if (action == "open_url") args["target"] = value_text(message);
  if (action == "type") args["text"] = value_text(message);
  if (action == "keys") args["keys"] = value_text(message);
  if (action == "volume_set") args["level"] = volume_level(message);
  if (action == "powershell" || action == "shell") {
    args["command"] = action == "shell" ? shell_command(value_text(message)) : value_text(message);
    args["timeout_sec"] = 120;
  }
  return args;
}
}  // namespace

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::Quick& message) {
  const Json action_value = message.action.value_or(Json());
  std::string action = action_value.is_string() ? action_value.get<std::string>()
                       : action_value.is_null() ? ""
                                                : json::spaced(action_value);
  auto answer = [&](bool ok, std::string text) {
    return Json{{"type", "quick.result"}, {"action", action}, {"ok", ok}, {"text", std::move(text)}};
  };
  const QuickAction* entry = nullptr;
  for (const auto& candidate : ACTIONS)
    if (candidate.action == action) entry = &candidate;
  if (!entry) {
    co_await x.reply(answer(false, "неизвестное действие"));
    co_return;
  }
  Json args = arguments_for(*entry, message);
  std::string tool(entry->tool);
  tools::CallContext context = tools::call_context(x.cfg.agent());
  auto job = [tool, args, context] { return tools::run_tool(tool, args, context); };  // named: see screen/input.cpp
  tools::ToolResult result = co_await offload(std::move(job));
  co_await x.reply(answer(!result.is_error, text::head(result.text, QUICK_TEXT)));
}

}  // namespace velmora::server
