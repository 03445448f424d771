#include <gtest/gtest.h>

#include "helper.hpp"
#include "platform/instance.hpp"
#include "platform/process.hpp"

namespace velmora::platform {
namespace {

std::string claim_in_child() {
  Process child = Process::start({.argv = {testing::helper_program(), "claim-instance"}});
  return child.read_line(Stream::out).value_or("");
}

// The lock is machine-wide and named by VELMORA_INSTANCE: another process sees the name taken while
// this one holds it, and a different name is free.
TEST(Win32Instance, NamedMutexHeldByAnotherProcess) {
  const std::wstring name = L"win32-test-" + std::to_wstring(GetCurrentProcessId());
  SetEnvironmentVariableW(L"VELMORA_INSTANCE", (name + L"-free").c_str());
  EXPECT_EQ(claim_in_child(), "first");
  SetEnvironmentVariableW(L"VELMORA_INSTANCE", name.c_str());
  EXPECT_EQ(claim_in_child(), "first");  // ended with the child: no stale lock
  ASSERT_TRUE(claim_single_instance());
  EXPECT_TRUE(claim_single_instance());  // again in the same process
  EXPECT_EQ(claim_in_child(), "second");
  SetEnvironmentVariableW(L"VELMORA_INSTANCE", nullptr);
}

}  // namespace
}  // namespace velmora::platform
