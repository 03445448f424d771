// The machine-wide lock is a named mutex in the global namespace, so that instances in other sign-in
// sessions count too. Windows destroys it with its last handle, so a crash never leaves a stale lock.
#include "platform/instance.hpp"

#include <string>

#include "platform/win32/wide.hpp"

namespace velmora::platform {

bool claim_single_instance() {
  static HANDLE held = nullptr;  // kept open for the life of the process
  if (held) return true;
  // VELMORA_INSTANCE names a separate instance (tests, development beside an installed copy).
  std::wstring name = L"Global\\VelmoraAI-single-instance";
  if (auto separate = win32::environment_variable(L"VELMORA_INSTANCE"); separate && !separate->empty())
    name += L"-" + *separate;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD error = GetLastError();
  if (!mutex) return true;
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  held = mutex;
  return true;
}

}  // namespace velmora::platform
