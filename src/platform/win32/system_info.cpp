// Processes from a Toolhelp snapshot; machine facts from the memory, disk, power and time queries.
#include "platform/system_info.hpp"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <stdexcept>
#include <thread>

#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

using win32::Handle;

// Answers each query from Windows at the moment of the call and keeps no state between calls. The
// process functions share one snapshot walk: the list adds memory and processor time to each
// entry, and the name lookup falls back on it when the process cannot be opened. A failed machine
// query throws the text of the last Windows error, whereas unreadable details of a single process
// or drive are left at zero or skipped. The processor load needs two readings, so it blocks its
// caller for the given time.
std::uint64_t value_of(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Call it straight after the failed call, before another one can replace the thread's last error.
[[noreturn]] void fail() { throw std::runtime_error(win32::error_text(GetLastError())); }

// Working set and processor time; what the process does not let us read stays 0.
void read_usage(long pid, ProcessInfo& info) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid)));
  // A process that refuses memory reading may still grant the limited right, so a second, smaller
  // request is made.
  if (!process) process = Handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return;
  PROCESS_MEMORY_COUNTERS memory{};
  if (GetProcessMemoryInfo(process.get(), &memory, sizeof memory)) info.resident = memory.WorkingSetSize;
  FILETIME created, exited, kernel, user;
  // Kernel and user time are summed: 20,000,000 and 5,000,000 units give 2.5 seconds.
  if (GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
    info.cpu_seconds = static_cast<double>(value_of(kernel) + value_of(user)) / 1e7;  // 100 ns units
}

// Calls visit(pid, file name) for every process of a Toolhelp snapshot.
template <class Visit>
void each_process(Visit visit) {
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) fail();
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
    visit(static_cast<long>(entry.th32ProcessID), to_utf8(entry.szExeFile));
}

}  // namespace

std::optional<std::string> process_name(long pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (process) {
    wchar_t path[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(path));
    if (QueryFullProcessImageNameW(process.get(), 0, path, &size)) {
      // On success `size` holds the length without the terminator, so it bounds the string
      // exactly.
      return path_text(std::filesystem::path(std::wstring(path, size)).filename());
    }
  }
  std::optional<std::string> found;  // processes we may not open still have a name in the snapshot
  each_process([&](long id, std::string name) {
    // The visitor cannot stop the walk, so it goes on to the end of the snapshot even after a
    // match.
    if (id == pid && !name.empty()) found = std::move(name);
  });
  return found;
}

std::vector<ProcessInfo> running_processes() {
  std::vector<ProcessInfo> processes;
  each_process([&](long pid, std::string name) {
    ProcessInfo info{.pid = pid, .name = std::move(name)};
    // A process may have ended since the snapshot; it stays in the list with its usage unset.
    read_usage(pid, info);
    processes.push_back(std::move(info));
  });
  return processes;
}

void terminate_process(long pid) {
  Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  // 1 becomes the exit code. The call only starts the termination, so the process may still exist
  // briefly on return.
  if (!process || !TerminateProcess(process.get(), 1)) fail();
}

std::string machine_name() {
  wchar_t name[256];
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size)) fail();
  return to_utf8(std::wstring_view(name, size));
}

double uptime_seconds() { return static_cast<double>(GetTickCount64()) / 1000.0; }

int logical_processors() { return static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)); }

// Compares two readings of counters summed over the processors: if total time grows by 400 and
// idle time by 300, busy time grew by 100 and the load is 25.
double cpu_load_percent(double seconds) {
  // Kernel time includes idle time.
  const auto busy_and_total = [] {
    FILETIME idle, kernel, user;
    if (!GetSystemTimes(&idle, &kernel, &user)) fail();
    const double total = static_cast<double>(value_of(kernel) + value_of(user));
    return std::pair{total - static_cast<double>(value_of(idle)), total};
  };
  const auto [busy0, total0] = busy_and_total();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto [busy1, total1] = busy_and_total();
  // With no time counted between the readings the result is 0 instead of a division by zero.
  return total1 > total0 ? 100.0 * (busy1 - busy0) / (total1 - total0) : 0.0;
}

MemoryInfo memory_info() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) fail();
  return {status.ullTotalPhys, status.ullTotalPhys - status.ullAvailPhys};
}

std::vector<DiskUsage> disk_usage() {
  std::vector<DiskUsage> disks;
  wchar_t drives[512];
  const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives)), drives);
  // A result larger than the buffer is the size it would have needed, with no usable list written.
  if (length == 0 || length > std::size(drives)) fail();
  // An empty removable drive must not bring up the system's "insert a disk" box.
  DWORD previous_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode);
  // The list is strings laid end to end and closed by an empty one; for "C:\" the step is 4
  // characters, its terminator included.
  for (const wchar_t* drive = drives; *drive; drive += wcslen(drive) + 1) {
    const UINT type = GetDriveTypeW(drive);
    // Disks only, not network shares; an empty CD or card drive gives no usage and is left out below.
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE && type != DRIVE_CDROM && type != DRIVE_RAMDISK) continue;
    ULARGE_INTEGER total{}, free{};
    if (!GetDiskFreeSpaceExW(drive, nullptr, &total, &free) || total.QuadPart == 0) continue;
    disks.push_back({to_utf8(drive), total.QuadPart, total.QuadPart - free.QuadPart});
  }
  // The error mode belongs to the calling thread, so the caller's setting is put back.
  SetThreadErrorMode(previous_mode, nullptr);
  return disks;
}

std::optional<BatteryInfo> battery() {
  SYSTEM_POWER_STATUS status{};
  if (!GetSystemPowerStatus(&status)) fail();
  constexpr BYTE NO_BATTERY = 128, UNKNOWN = 255;
  // The no-battery mark is one bit among others and needs a mask, while 255 stands for unknown as
  // a whole value.
  if (status.BatteryFlag == UNKNOWN || (status.BatteryFlag & NO_BATTERY) || status.BatteryLifePercent == UNKNOWN)
    return std::nullopt;
  // Only 1 means mains power; offline and unknown both give false.
  return BatteryInfo{static_cast<double>(status.BatteryLifePercent), status.ACLineStatus == 1};
}

}  // namespace velmora::platform
