#pragma once
// What the win32 backend shares: UTF-16 <-> UTF-8 (util/wide.hpp) and paths from UTF-8 (util/files.hpp:
// MinGW reads a plain std::string as the ANSI code page), the environment, error texts, handles.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/files.hpp"
#include "util/wide.hpp"

namespace velmora::platform::win32 {

// The absolute form of `path` as the system resolves it: against the working folder (of its drive), with
// "/" made "\\" and "." and ".." resolved. \\server\share stays a share, which MinGW's std::filesystem
// (absolute, lexically_normal) does not know: it makes it a folder on the current drive.
std::filesystem::path full_path(const std::filesystem::path& path);

// The form of `path` that the system's wide calls take. Past the classic length limit (248 characters,
// the shortest: folders keep room for an 8.3 name) the full path gets the "\\?\" form ("\\?\UNC\" for
// \\server\share), which the system takes whole, at any length, but without its own handling of "/",
// "." and "..": full_path does that first. Shorter absolute paths, and device forms ("\\?\", "\\.\"),
// pass as they are; a relative path is completed first, as it may pass the limit then. Only for the
// system: never shown.
std::wstring system_path(const std::filesystem::path& path);

// An environment variable read as UTF-16, whatever the ANSI code page; nullopt when unset.
std::optional<std::wstring> environment_variable(const wchar_t* name);

// The system's message for a Win32 error code, in UTF-8, without the trailing line break.
std::string error_text(DWORD code);

// Closes a kernel handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace velmora::platform::win32
