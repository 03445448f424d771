// system_info: the machine at a glance.
#include <cstdio>

#include "config/config.hpp"
#include "desktop/screen.hpp"
#include "platform/system_facts.hpp"
#include "platform/system_info.hpp"
#include "tools/system/system_tools.hpp"
#include "util/env.hpp"
#include "util/time.hpp"

namespace velmora::tools::system {
namespace {

constexpr double GB = 1073741824.0;

std::string format(const char* pattern, auto... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}


}  // namespace

ToolResult system_info(const Args&) {
  std::vector<std::string> lines;
  const platform::OsInfo os = platform::os_info();
  lines.push_back("OS: " + os.name + " " + os.release + " (" + os.version + "), machine " + platform::machine_name());
  // USERNAME is the Windows name of the variable; elsewhere USER holds the same.
  const std::string user = get_env("USERNAME").value_or(get_env("USER").value_or(""));
  lines.push_back("user: " + user + "  time: " + format_local(now_seconds(), "%Y-%m-%d %H:%M:%S"));
  lines.push_back(format("uptime: %.1f h", platform::uptime_seconds() / 3600.0));
  lines.push_back(format("CPU: %d threads, load %.1f%%", platform::logical_processors(), platform::cpu_load_percent(0.3)));
  const platform::MemoryInfo memory = platform::memory_info();
  lines.push_back(format("RAM: %.1f / %.1f GB (%.1f%%)", static_cast<double>(memory.used) / GB,
                         static_cast<double>(memory.total) / GB,
                         100.0 * static_cast<double>(memory.used) / static_cast<double>(memory.total)));
  try {
    for (const platform::DiskUsage& disk : platform::disk_usage()) {
      lines.push_back("disk " + disk.device + " " +
                      format("%.0f/%.0f GB (%.1f%%)", static_cast<double>(disk.used) / GB,
                             static_cast<double>(disk.total) / GB,
                             100.0 * static_cast<double>(disk.used) / static_cast<double>(disk.total)));
    }
  } catch (const std::exception&) {
  }
  try {
    if (const auto battery = platform::battery()) {
      lines.push_back(format("battery: %.0f%% ", battery->percent) + (battery->plugged ? "charging" : "on battery"));
    }
  } catch (const std::exception&) {
  }
  desktop::ScreenSize screen;
  try {
    screen = desktop::screen_size();
  } catch (const std::exception&) {
    // no desktop (a service session): shown as 0x0
  }
  lines.push_back("screen: " + std::to_string(screen.width) + "x" + std::to_string(screen.height) + " px (physical)");
  std::string ips;
  for (const std::string& ip : config::local_ips()) ips += (ips.empty() ? "" : ", ") + ip;
  lines.push_back("IP: " + ips);
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace velmora::tools::system
