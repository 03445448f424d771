// The system and window tools' schemas exactly as the models receive them.
#include <gtest/gtest.h>

#include "tools/base/base.hpp"
#include "tools/desktop/register.hpp"
#include "tools/system/register.hpp"

namespace velmora::tools {
namespace {

Json registered() {
  Json actual = Json::array();
  for (const ToolSpec& spec : REGISTRY) {
    actual.push_back({{"name", spec.name}, {"description", spec.description}, {"parameters", spec.parameters}});
  }
  return actual;
}

TEST(SystemToolRegistration, SchemasAreExact) {
  REGISTRY.clear();
  register_system_tools();
  const Json expected = Json::parse(R"([
    {"name": "open", "description": "Open a URL in the default browser, or open a file/folder with its default app, or launch a program (e.g. notepad, calc, explorer, 'C:\\\\path\\\\app.exe', 'ms-settings:'). Optional args for programs.",
     "parameters": {"properties": {"target": {"type": "string"}, "args": {"type": "string"}},
                    "required": ["target"], "type": "object", "additionalProperties": false}},
    {"name": "list_processes", "description": "List running processes (pid, name, memory MB, CPU%). filter — substring of the name.",
     "parameters": {"properties": {"filter": {"type": "string"}, "limit": {"type": "integer"}},
                    "type": "object", "required": [], "additionalProperties": false}},
    {"name": "kill_process", "description": "Terminate a process by pid or by name (all instances). Asks the user for confirmation.",
     "parameters": {"properties": {"target": {"type": "string", "description": "pid or process name like chrome.exe"}},
                    "required": ["target"], "type": "object", "additionalProperties": false}},
    {"name": "system_info", "description": "PC overview: OS, user, uptime, CPU/RAM/disk usage, battery, screen size, IP addresses, current time.",
     "parameters": {"properties": {}, "type": "object", "required": [], "additionalProperties": false}},
    {"name": "power", "description": "Power actions: lock (lock screen), sleep, hibernate, shutdown, restart, logoff. Requires user confirmation (except lock).",
     "parameters": {"properties": {"action": {"type": "string", "enum": ["lock", "sleep", "hibernate", "shutdown", "restart", "logoff"]}},
                    "required": ["action"], "type": "object", "additionalProperties": false}},
    {"name": "volume", "description": "System volume: set level 0-100, or mute/unmute toggle, or up/down by a step.",
     "parameters": {"properties": {"action": {"type": "string", "enum": ["set", "mute", "up", "down"]},
                                   "level": {"type": "integer", "description": "0-100 for action=set"}},
                    "required": ["action"], "type": "object", "additionalProperties": false}},
    {"name": "media", "description": "Media keys: play_pause, next, previous, stop.",
     "parameters": {"properties": {"action": {"type": "string", "enum": ["play_pause", "next", "previous", "stop"]}},
                    "required": ["action"], "type": "object", "additionalProperties": false}},
    {"name": "notify", "description": "Show a Windows notification (toast) to the person sitting at the PC.",
     "parameters": {"properties": {"title": {"type": "string"}, "message": {"type": "string"}},
                    "required": ["message"], "type": "object", "additionalProperties": false}}
  ])");
  EXPECT_EQ(json::compact(registered()), json::compact(expected));
}

TEST(WindowToolRegistration, SchemasAreExact) {
  REGISTRY.clear();
  register_window_tools();
  const Json expected = Json::parse(R"([
    {"name": "list_windows", "description": "List visible windows: hwnd, process, title, position/size, which one is in the foreground.",
     "parameters": {"properties": {}, "type": "object", "required": [], "additionalProperties": false}},
    {"name": "focus_window", "description": "Bring a window to the foreground (restore if minimized). window = title substring, process name or hwnd.",
     "parameters": {"properties": {"window": {"type": "string"}, "maximize": {"type": "boolean"}},
                    "required": ["window"], "type": "object", "additionalProperties": false}},
    {"name": "close_window", "description": "Close a window gracefully (like clicking X). window = title substring, process or hwnd.",
     "parameters": {"properties": {"window": {"type": "string"}}, "required": ["window"], "type": "object", "additionalProperties": false}},
    {"name": "ui_tree", "description": "Dump the UI Automation element tree of a window: control types, names, automation ids and center coordinates of elements (buttons, menus, fields). Much more precise than guessing pixels from a screenshot. Use filter to search by name/type.",
     "parameters": {"properties": {"window": {"type": "string"}, "depth": {"type": "integer", "description": "default 4"},
                                   "filter": {"type": "string", "description": "substring to filter by name or control type"},
                                   "limit": {"type": "integer"}},
                    "required": ["window"], "type": "object", "additionalProperties": false}},
    {"name": "ui_click", "description": "Click a UI element of a window by its name (from ui_tree), e.g. a button or menu item. Reliable alternative to pixel clicks.",
     "parameters": {"properties": {"window": {"type": "string"}, "name": {"type": "string"},
                                   "control_type": {"type": "string", "description": "e.g. Button, MenuItem, Edit, ListItem"},
                                   "index": {"type": "integer"}, "exact": {"type": "boolean"}, "double": {"type": "boolean"},
                                   "right": {"type": "boolean"}},
                    "required": ["window", "name"], "type": "object", "additionalProperties": false}},
    {"name": "window_text", "description": "Read text content of a window: edit fields, documents and (optionally) static labels. Good for reading what an app displays without OCR.",
     "parameters": {"properties": {"window": {"type": "string"}, "include_labels": {"type": "boolean"}},
                    "required": ["window"], "type": "object", "additionalProperties": false}},
    {"name": "clipboard", "description": "Read (get) or write (set) the Windows clipboard text.",
     "parameters": {"properties": {"action": {"type": "string", "enum": ["get", "set"]}, "text": {"type": "string"}},
                    "required": ["action"], "type": "object", "additionalProperties": false}},
    {"name": "wait", "description": "Wait N seconds (e.g. for an app to load) — max 60.",
     "parameters": {"properties": {"seconds": {"type": "number"}}, "required": ["seconds"], "type": "object", "additionalProperties": false}}
  ])");
  EXPECT_EQ(json::compact(registered()), json::compact(expected));
}

TEST(WaitTool, ClampsAndPrintsLikePercentG) {
  REGISTRY.clear();
  register_window_tools();
  const std::pair<Json, std::string> cases[] = {
      {-3, "waited 0s"}, {"0.5", "waited 0.5s"}, {0.00001, "waited 1e-05s"}, {0.0012345674, "waited 0.00123457s"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(run_tool("wait", {{"seconds", seconds}}).text, text);
  EXPECT_TRUE(run_tool("wait", {{"seconds", "soon"}}).is_error);
}

}  // namespace
}  // namespace velmora::tools
