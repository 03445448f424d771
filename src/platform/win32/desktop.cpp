#include "platform/desktop.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/win32/wide.hpp"

namespace velmora::platform {

// The shell's default action, as a double click in Explorer. The shell may hand the target to an
// extension over COM, so the thread joins an apartment for the call, and SEE_MASK_NOASYNC finishes the
// hand-over before returning: the calling thread may be a worker that ends next.
bool open_url(const std::string& target) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring file = to_wide(target);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool opened = ShellExecuteExW(&info);
  if (SUCCEEDED(com)) CoUninitialize();
  return opened;
}

}  // namespace velmora::platform
