#include "tools/system/register.hpp"

#include "runtime/runtime.hpp"
#include "tools/base/base.hpp"
#include "tools/system/system_tools.hpp"

namespace velmora::tools {

void register_system_tools() {
  const Json string = {{"type", "string"}};

  tool({.name = "open",
        .description = "Open a URL in the default browser, or open a file/folder with its default app, or launch a "
                       "program (e.g. notepad, calc, explorer, 'C:\\\\path\\\\app.exe', 'ms-settings:'). Optional "
                       "args for programs.",
        .params = {param("target", string), param("args", string, "")},
        .func = system::open, .risk = 1, .assess = system::assess_open, .risk_of = system::open_risk,
        .title = "Открыть"});
  tool({.name = "list_processes",
        .description = "List running processes (pid, name, memory MB, CPU%). filter \u2014 substring of the name.",
        .params = {param("filter", string, nullptr), param("limit", {{"type", "integer"}}, 80)},
        .func = system::list_processes, .risk = 0, .title = "Процессы"});
  tool({.name = "kill_process",
        .description = "Terminate a process by pid or by name (all instances). Asks the user for confirmation.",
        .params = {param("target", {{"type", "string"}, {"description", "pid or process name like chrome.exe"}})},
        .func = system::kill_process, .risk = 3, .title = "Завершить процесс"});
  tool({.name = "system_info",
        .description = "PC overview: OS, user, uptime, CPU/RAM/disk usage, battery, screen size, IP addresses, "
                       "current time.",
        .params = {}, .func = system::system_info, .risk = 0, .title = "Сведения о ПК"});
  tool({.name = "power",
        .description = "Power actions: lock (lock screen), sleep, hibernate, shutdown, restart, logoff. Requires user "
                       "confirmation (except lock).",
        .params = {param("action", {{"type", "string"},
                                    {"enum", {"lock", "sleep", "hibernate", "shutdown", "restart", "logoff"}}})},
        .func = system::power, .risk = 3, .assess = system::assess_power, .title = "Питание"});
  tool({.name = "volume",
        .description = "System volume: set level 0-100, or mute/unmute toggle, or up/down by a step.",
        .params = {param("action", {{"type", "string"}, {"enum", {"set", "mute", "up", "down"}}}),
                   param("level", {{"type", "integer"}, {"description", "0-100 for action=set"}}, 50)},
        .func = system::volume, .risk = 1, .gui = true, .title = "Громкость"});
  tool({.name = "media", .description = "Media keys: play_pause, next, previous, stop.",
        .params = {param("action", {{"type", "string"}, {"enum", {"play_pause", "next", "previous", "stop"}}})},
        .func = system::media, .risk = 1, .gui = true, .title = "Медиа"});
  tool({.name = "notify", .description = "Show a Windows notification (toast) to the person sitting at the PC.",
        .params = {param("title", string, "Velmora AI"), param("message", string)},
        .func =
            [](const Args& a) -> ToolResult {
              velmora::notify(a.text("title"), a.text("message"));
              return "notification shown";
            },
        .risk = 1, .title = "Уведомление на ПК"});
}

}  // namespace velmora::tools
