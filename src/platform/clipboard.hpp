#pragma once
// The clipboard's text.
#include <optional>
#include <string>

namespace velmora::platform {

// The clipboard's text (UTF-8), or nullopt when it holds no text. Throws std::runtime_error without
// a desktop.
std::optional<std::string> clipboard_text();

// Puts the text on the clipboard, which keeps offering it to other programs until another one takes
// the clipboard over; an empty text leaves the clipboard without text.
void set_clipboard_text(const std::string& text);

}  // namespace velmora::platform
