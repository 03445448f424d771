#pragma once
// What the tray icon's tests reach of the win32 backend (tray_icon.cpp).
#include <windows.h>
#include <shellapi.h>

#include "image/image.hpp"

namespace velmora::platform::win32 {

// The icon's hidden window (found by its class), the message the shell sends it about the icon, and the
// icon's number under that window.
inline constexpr wchar_t TRAY_WINDOW_CLASS[] = L"VelmoraTrayWindow";
inline constexpr UINT TRAY_CALLBACK_MESSAGE = WM_APP + 1;
inline constexpr UINT TRAY_ICON_ID = 1;

// An icon of an RGBA picture: a 32-bit colour bitmap with its alpha, and a mask. The caller destroys it.
// Throws std::runtime_error when the system cannot make it.
HICON make_icon(const image::Image& rgba);

// Every request to the shell about the icon goes through this function; Shell_NotifyIconW unless a test
// puts a recorder in its place (Wine shows neither the tooltip nor the balloon anywhere a test can read).
using NotifyIconFunction = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAW data);
void set_notify_icon_function(NotifyIconFunction function);

}  // namespace velmora::platform::win32
