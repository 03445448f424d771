#include "platform/clipboard.hpp"

#include "platform/win32/unavailable.hpp"

namespace velmora::platform {

std::optional<std::string> clipboard_text() { win32::desktop_unavailable("the clipboard"); }
void set_clipboard_text(const std::string&) { win32::desktop_unavailable("the clipboard"); }

}  // namespace velmora::platform
