// The thread name, system facts and information reach Windows and come back.
#include <gtest/gtest.h>

#include <thread>

#include "platform/desktop.hpp"
#include "platform/install.hpp"
#include "platform/system_facts.hpp"
#include "platform/system_info.hpp"
#include "platform/thread.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

TEST(Win32Thread, NameIsTheThreadDescription) {
  // Looked up at run time, so the test program still loads on a Windows whose kernel32 lacks the
  // function; the null result then skips the test. The step through void (*)() keeps compilers
  // from warning about a cast between unlike function types.
  const auto get = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get) GTEST_SKIP() << "this Windows has no thread descriptions";
  std::wstring read;
  // A thread of its own takes the name, so the test runner's thread keeps its own. The join comes
  // before the check, so read is complete by then.
  std::thread([&] {
    set_current_thread_name("velmora-tool ✓");
    PWSTR description = nullptr;
    if (SUCCEEDED(get(GetCurrentThread(), &description)) && description) read = description;
    // GetThreadDescription allocates the string for its caller to release; LocalFree accepts null,
    // so a failed call needs no branch.
    LocalFree(description);
  }).join();
  EXPECT_EQ(to_utf8(read), "velmora-tool ✓");
}

TEST(Win32System, FactsAndInformation) {
  const OsInfo os = os_info();
  EXPECT_EQ(os.name, "Windows");
  EXPECT_FALSE(os.release.empty());
  EXPECT_NE(os.version.find('.'), std::string::npos);
  EXPECT_FALSE(user_name().empty());
  EXPECT_FALSE(machine_name().empty());
  EXPECT_GT(logical_processors(), 0);
  const MemoryInfo memory = memory_info();
  EXPECT_GT(memory.total, 0u);
  EXPECT_LE(memory.used, memory.total);
  const double load = cpu_load_percent(0.1);
  EXPECT_GE(load, 0.0);
  EXPECT_LE(load, 100.0);
  bool system_drive = false;
  // The flag accumulates, so C: may stand anywhere in the list, but it must be spelled with its
  // backslash and have a nonzero size.
  for (const DiskUsage& disk : disk_usage()) system_drive |= disk.device == "C:\\" && disk.total > 0;
  EXPECT_TRUE(system_drive);
}

TEST(Win32System, ListsAndNamesThisProcess) {
  const long self = static_cast<long>(GetCurrentProcessId());
  // Both the process list and process_name must give the bare file name, without its folder.
  const std::string name = path_text(executable_path().filename());
  bool found = false;
  for (const ProcessInfo& process : running_processes()) {
    if (process.pid != self) continue;
    found = true;
    EXPECT_EQ(process.name, name);
    EXPECT_GT(process.resident, 0u);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(process_name(self), name);
  // An id this high should match no running process, and the failure must arrive as an exception.
  EXPECT_THROW(terminate_process(0x7ffffff0), std::runtime_error);
}

// A target the shell has no action for is reported, not silently dropped.
TEST(Win32Desktop, OpeningWhatDoesNotExistFails) {
  EXPECT_FALSE(open_url("C:\\velmora-no-such-folder\\нет.velmora-no-such-type"));
}

}  // namespace
}  // namespace velmora::platform
