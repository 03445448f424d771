// Processes and machine facts from /proc, statvfs and /sys/class/power_supply.
#include "platform/system_info.hpp"

#include <signal.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string first_line(const fs::path& path) {
  std::string text = read_text(path).value_or("");
  return text.substr(0, text.find('\n'));
}

// user + nice + system + ... ticks, and the idle part (idle + iowait), of the first line of /proc/stat.
std::pair<double, double> cpu_ticks() {
  std::istringstream line(first_line("/proc/stat"));
  std::string label;
  line >> label;
  double total = 0, idle = 0, value = 0;
  for (int i = 0; line >> value; ++i) {
    if (i >= 8) break;  // guest times are already counted in user time
    total += value;
    if (i == 3 || i == 4) idle += value;
  }
  return {total, idle};
}

std::uint64_t meminfo_kib(const std::string& text, const std::string& key) {
  const auto at = text.find(key + ":");
  if (at == std::string::npos) return 0;
  return std::stoull(text.substr(at + key.size() + 1));
}

}  // namespace

std::optional<std::string> process_name(long pid) {
  const fs::path dir = "/proc/" + std::to_string(pid);
  std::error_code error;
  const fs::path exe = fs::read_symlink(dir / "exe", error);
  if (!error && !exe.empty()) {
    std::string name = exe.filename().string();
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    return name;
  }
  std::string comm = first_line(dir / "comm");  // kernel threads and other users' processes
  if (comm.empty()) return std::nullopt;
  return comm;
}

std::vector<ProcessInfo> running_processes() {
  static const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
  static const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  std::vector<ProcessInfo> processes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string file = entry.path().filename().string();
    if (file.empty() || file.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessInfo info;
    info.pid = std::stol(file);
    const auto stat = read_text(entry.path() / "stat");
    if (!stat) continue;  // ended meanwhile
    // The fields after the name, which is in parentheses and may hold any character.
    const auto close = stat->rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(stat->substr(close + 2));
      std::string field;
      double utime = 0, stime = 0, rss = 0;
      for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
        if (i == 24) { rss = std::stod(field); break; }
      }
      info.cpu_seconds = (utime + stime) / ticks_per_second;
      info.resident = static_cast<std::uint64_t>(rss * page);
    }
    info.name = process_name(info.pid).value_or("");
    processes.push_back(std::move(info));
  }
  return processes;
}

void terminate_process(long pid) {
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) throw std::runtime_error(std::strerror(errno));
}

std::string machine_name() {
  utsname names{};
  if (uname(&names) != 0) throw std::runtime_error(std::strerror(errno));
  return names.nodename;
}

double uptime_seconds() {
  std::istringstream in(first_line("/proc/uptime"));
  double seconds = 0;
  if (!(in >> seconds)) throw std::runtime_error("/proc/uptime cannot be read");
  return seconds;
}

int logical_processors() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

double cpu_load_percent(double seconds) {
  const auto [total0, idle0] = cpu_ticks();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto [total1, idle1] = cpu_ticks();
  const double busy = (total1 - total0) - (idle1 - idle0);
  return total1 > total0 ? 100.0 * busy / (total1 - total0) : 0.0;
}

MemoryInfo memory_info() {
  const std::string text = read_text("/proc/meminfo").value_or("");
  const std::uint64_t total = meminfo_kib(text, "MemTotal") * 1024;
  const std::uint64_t available = meminfo_kib(text, "MemAvailable") * 1024;
  if (total == 0) throw std::runtime_error("/proc/meminfo cannot be read");
  return {total, total - std::min(total, available)};
}

std::vector<DiskUsage> disk_usage() {
  std::vector<DiskUsage> disks;
  std::istringstream mounts(read_text("/proc/mounts").value_or(""));
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, mount_point;
    fields >> device >> mount_point;
    if (!device.starts_with("/dev/")) continue;  // only disk partitions, not proc, tmpfs, overlays...
    // Mount points with blanks come with them written as \040.
    for (std::size_t at; (at = mount_point.find("\\040")) != std::string::npos;) mount_point.replace(at, 4, " ");
    struct statvfs usage {};
    if (statvfs(mount_point.c_str(), &usage) != 0 || usage.f_blocks == 0) continue;
    const std::uint64_t total = static_cast<std::uint64_t>(usage.f_blocks) * usage.f_frsize;
    const std::uint64_t free = static_cast<std::uint64_t>(usage.f_bfree) * usage.f_frsize;
    disks.push_back({device, total, total - free});
  }
  return disks;
}

std::optional<BatteryInfo> battery() {
  std::optional<BatteryInfo> found;
  bool mains = false;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/sys/class/power_supply", error)) {
    const std::string type = first_line(entry.path() / "type");
    if (type == "Mains" && first_line(entry.path() / "online") == "1") mains = true;
    if (type == "Battery" && !found) {
      const std::string capacity = first_line(entry.path() / "capacity");
      if (capacity.empty()) continue;
      found = BatteryInfo{std::stod(capacity), false};
      const std::string status = first_line(entry.path() / "status");
      if (status == "Charging" || status == "Full") mains = true;
    }
  }
  if (found) found->plugged = mains;
  return found;
}

}  // namespace velmora::platform
