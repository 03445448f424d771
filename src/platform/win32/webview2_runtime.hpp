#pragma once
// Finding the installed WebView2 runtime (Evergreen) and its entry, as Microsoft's loader does.
#include <filesystem>
#include <string>

#include "platform/win32/webview2.hpp"

namespace velmora::platform::win32 {

struct WebView2Runtime {
  std::wstring version;                  // the registered "pv", e.g. "120.0.2210.91"
  std::filesystem::path client_library;  // ...\<version>\EBWebView\<arch>\EmbeddedBrowserWebView.dll
};

// The runtime registered per machine, else per user: the first registration with a version other than
// "0.0.0.0" whose client library exists. Throws ProgramWindowError saying what is missing.
WebView2Runtime find_webview2_runtime();

// Loads the runtime's client library (kept loaded for the life of the process) and returns its entry.
// Throws ProgramWindowError.
webview2::CreateWebViewEnvironmentWithOptionsInternal load_webview2_runtime(const WebView2Runtime& runtime);

}  // namespace velmora::platform::win32
