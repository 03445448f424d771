#pragma once
// The machine as a whole: processes, processor, memory, disks, battery, operating system.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

struct ProcessInfo {
  long pid = 0;
  std::string name;              // executable file name; empty when it cannot be read
  std::uint64_t resident = 0;    // bytes in memory; 0 when unknown
  double cpu_seconds = 0;        // processor time used so far
};

// Every running process; processes that end while they are read are left out.
std::vector<ProcessInfo> running_processes();
// The executable file name of a process, or nullopt.
std::optional<std::string> process_name(long pid);
// Ends the process at once; throws std::runtime_error with the system's message on failure.
void terminate_process(long pid);

// The computer's network name (the system's name, release and version: system_facts.hpp).
std::string machine_name();

double uptime_seconds();
int logical_processors();
// System-wide processor load in percent over `seconds` (the call waits that long).
double cpu_load_percent(double seconds);

struct MemoryInfo {
  std::uint64_t total = 0, used = 0;
};
MemoryInfo memory_info();

struct DiskUsage {
  std::string device;
  std::uint64_t total = 0, used = 0;
};
// The mounted disk partitions in mount order; partitions whose usage cannot be read are left out.
std::vector<DiskUsage> disk_usage();

struct BatteryInfo {
  double percent = 0;
  bool plugged = false;
};
// nullopt when the machine reports no battery.
std::optional<BatteryInfo> battery();

}  // namespace velmora::platform
