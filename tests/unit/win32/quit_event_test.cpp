#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/program.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

// The installer asks a running copy to end by setting its named event: the end handler runs on a thread
// of the system's, and the event's name carries VELMORA_INSTANCE as the single-instance lock does.
TEST(Win32QuitEvent, SettingTheNamedEventCallsTheEndHandler) {
  const std::wstring instance = L"quit-test-" + std::to_wstring(GetCurrentProcessId());
  SetEnvironmentVariableW(L"VELMORA_INSTANCE", instance.c_str());
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  on_end_request([&] {
    std::lock_guard lock(mutex);
    asked = true;
    changed.notify_all();
  });
  SetEnvironmentVariableW(L"VELMORA_INSTANCE", nullptr);

  EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\VelmoraAI-quit"), nullptr);  // another copy's
  win32::Handle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, (L"Local\\VelmoraAI-quit-" + instance).c_str()));
  ASSERT_TRUE(event) << win32::error_text(GetLastError());
  ASSERT_TRUE(SetEvent(event.get()));
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return asked; }));  // generous: no hang
  lock.unlock();
  on_end_request(nullptr);
}

}  // namespace
}  // namespace velmora::platform
