// list_processes and kill_process over the platform's process table.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/system_info.hpp"
#include "tools/system/system_tools.hpp"
#include "util/text.hpp"

namespace velmora::tools::system {
namespace {

using Clock = std::chrono::steady_clock;

// Processor load per process: the processor time used since the previous listing over the time
// passed; 0 for a process seen for the first time.
class CpuSampler {
 public:
  double percent(const platform::ProcessInfo& p, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto [entry, fresh] = last_.try_emplace(p.pid, Sample{p.cpu_seconds, now});
    if (fresh) return 0.0;
    const double wall = std::chrono::duration<double>(now - entry->second.at).count();
    const double used = p.cpu_seconds - entry->second.cpu_seconds;
    entry->second = {p.cpu_seconds, now};
    return wall > 0 && used > 0 ? 100.0 * used / wall : 0.0;
  }

 private:
  struct Sample {
    double cpu_seconds;
    Clock::time_point at;
  };
  std::mutex mutex_;
  std::map<long, Sample> last_;
};

CpuSampler sampler;

struct Row {
  long pid;
  std::string name;
  double memory_mb;
  double cpu;
};

std::string row_text(const Row& r) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%6ld  %8.1f MB  %5.1f%%  ", r.pid, r.memory_mb, r.cpu);
  return numbers + r.name;
}

// The whole number written in decimal digits only, or nullopt.
std::optional<long> pid_of(const std::string& t) {
  long pid = 0;
  const char* end = t.data() + t.size();
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if (std::from_chars(t.data(), end, pid).ptr != end) return -1;  // too large: matches no process
  return pid;
}

}  // namespace

ToolResult list_processes(const Args& a) {
  const std::string filter = text::to_lower(a.text_or("filter", ""));
  const std::int64_t limit = a.integer("limit");
  const auto now = Clock::now();
  std::vector<Row> rows;
  for (const platform::ProcessInfo& p : platform::running_processes()) {
    const double cpu = sampler.percent(p, now);
    if (!filter.empty() && text::to_lower(p.name).find(filter) == std::string::npos) continue;
    rows.push_back({p.pid, p.name, static_cast<double>(p.resident) / 1048576.0, cpu});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
    return std::tie(x.memory_mb, x.pid, x.name, x.cpu) > std::tie(y.memory_mb, y.pid, y.name, y.cpu);
  });
  const auto count = static_cast<std::int64_t>(rows.size());
  const std::int64_t keep = limit >= 0 ? std::min(limit, count) : std::max<std::int64_t>(0, count + limit);
  std::string text = std::to_string(rows.size()) + " processes\n   pid     memory     cpu  name\n";
  for (std::int64_t i = 0; i < keep; ++i) text += (i ? "\n" : "") + row_text(rows[static_cast<std::size_t>(i)]);
  return text;
}

ToolResult kill_process(const Args& a) {
  const std::string t = text::trim(a.text("target"));
  const std::optional<long> pid = pid_of(t);
  const std::string lower = text::to_lower(t);
  std::string entries;
  for (const platform::ProcessInfo& p : platform::running_processes()) {
    const std::string name = text::to_lower(p.name);
    if (pid ? p.pid != *pid : (name != lower && name != lower + ".exe")) continue;
    std::string entry;
    try {
      platform::terminate_process(p.pid);
      entry = p.name + "(" + std::to_string(p.pid) + ")";
    } catch (const std::exception& e) {
      entry = std::string("error ") + e.what();
    }
    entries += (entries.empty() ? "" : ", ") + entry;
  }
  return entries.empty() ? "no process matched " + t : "terminated: " + entries;
}

}  // namespace velmora::tools::system
