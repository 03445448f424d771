// The user's lock is a named mutex in the sign-in session's namespace ("Local\"), its name carrying the
// user's SID and its DACL open to that user alone: another user can neither see it nor take the name
// first. Windows destroys it with its last handle, so a crash never leaves a stale lock.
#include "platform/instance.hpp"

#include <sddl.h>

#include <string>

#include "platform/win32/user.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {

bool claim_single_instance(const std::filesystem::path&) {
  static HANDLE held = nullptr;  // kept open for the life of the process
  if (held) return true;
  const std::wstring user = win32::sid_text(win32::process_user(GetCurrentProcess()));
  if (user.empty()) return true;
  std::wstring name = L"Local\\VelmoraAI-single-instance-" + user;
  // VELMORA_INSTANCE names a separate instance (tests, development beside an installed copy).
  if (auto separate = win32::environment_variable(L"VELMORA_INSTANCE"); separate && !separate->empty())
    name += L"-" + *separate;
  // Protected (inheriting nothing), every mutex right to the user, none to anyone else.
  const std::wstring dacl = L"D:P(A;;0x1F0001;;;" + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return true;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE mutex = CreateMutexW(&attributes, FALSE, name.c_str());
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (!mutex) return true;
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  held = mutex;
  return true;
}

}  // namespace velmora::platform
