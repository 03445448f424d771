#include <gtest/gtest.h>

#include <aclapi.h>

#include "helper.hpp"
#include "platform/instance.hpp"
#include "platform/process.hpp"
#include "platform/win32/user.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

std::string claim_in_child() {
  Process child = Process::start({.argv = {testing::helper_program(), "claim-instance"}});
  return child.read_line(Stream::out).value_or("");
}

// The lock is the user's, named by VELMORA_INSTANCE: another process sees the name taken while this one
// holds it, and a different name is free.
TEST(Win32Instance, NamedMutexHeldByAnotherProcess) {
  const std::wstring name = L"win32-test-" + std::to_wstring(GetCurrentProcessId());
  SetEnvironmentVariableW(L"VELMORA_INSTANCE", (name + L"-free").c_str());
  EXPECT_EQ(claim_in_child(), "first");
  SetEnvironmentVariableW(L"VELMORA_INSTANCE", name.c_str());
  EXPECT_EQ(claim_in_child(), "first");  // ended with the child: no stale lock
  ASSERT_TRUE(claim_single_instance({}));
  EXPECT_TRUE(claim_single_instance({}));  // again in the same process
  EXPECT_EQ(claim_in_child(), "second");
  SetEnvironmentVariableW(L"VELMORA_INSTANCE", nullptr);
}

// Another user could take a machine-wide name first: the mutex lives in the session's namespace, carries
// the user's SID in its name, and its DACL lets in that user alone.
TEST(Win32Instance, TheMutexIsTheUsersAlone) {
  const std::wstring name = L"win32-user-" + std::to_wstring(GetCurrentProcessId());
  SetEnvironmentVariableW(L"VELMORA_INSTANCE", name.c_str());
  Process child = Process::start({.argv = {testing::helper_program(), "claim-instance-and-wait"}});
  ASSERT_EQ(child.read_line(Stream::out).value_or(""), "first");
  SetEnvironmentVariableW(L"VELMORA_INSTANCE", nullptr);
  const std::vector<BYTE> user = win32::process_user(GetCurrentProcess());
  const std::wstring suffix = L"VelmoraAI-single-instance-" + win32::sid_text(user) + L"-" + name;
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, (L"Global\\" + suffix).c_str()), nullptr);
  win32::Handle mutex(OpenMutexW(READ_CONTROL, FALSE, (L"Local\\" + suffix).c_str()));
  ASSERT_TRUE(mutex);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(mutex.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor),
            ERROR_SUCCESS);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), const_cast<BYTE*>(user.data())));
  LocalFree(descriptor);
  child.kill();
}

}  // namespace
}  // namespace velmora::platform
