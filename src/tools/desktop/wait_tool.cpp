// The pause the model asks for while an application loads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tools/base/base.hpp"
#include "tools/desktop/register.hpp"

namespace velmora::tools {
namespace {

ToolResult wait(const Args& a) {
  const double seconds = std::clamp(a.number("seconds"), 0.0, 60.0);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  char shown[32];
  std::snprintf(shown, sizeof shown, "%g", seconds);
  return "waited " + std::string(shown) + "s";
}

}  // namespace

void register_wait_tool() {
  tool({.name = "wait", .description = "Wait N seconds (e.g. for an app to load) \u2014 max 60.",
        .params = {param("seconds", {{"type", "number"}})}, .func = wait, .risk = 0, .gui = false, .title = "Пауза"});
}

}  // namespace velmora::tools
