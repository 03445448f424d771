// Reading and setting the clipboard's text.
#include "platform/clipboard.hpp"
#include "tools/base/base.hpp"
#include "tools/desktop/register.hpp"
#include "util/text.hpp"

namespace velmora::tools {
namespace {

ToolResult clipboard(const Args& a) {
  if (a.text("action") == "get") {
    // No text on the clipboard and an empty text give the same answer, so the model never gets a
    // blank result.
    const std::string text = platform::clipboard_text().value_or("");
    return text.empty() ? "(clipboard is empty)" : text;
  }
  // Each action other than "get" lands here; without a text argument the clipboard is set to an
  // empty string.
  const std::string text = a.text_or("text", "");
  platform::set_clipboard_text(text);
  return "clipboard set (" + std::to_string(text::length(text)) + " chars)";
}

}  // namespace

// gui = true makes run_tool post the call to the GUI executor.
void register_clipboard_tool() {
  tool({.name = "clipboard", .description = "Read (get) or write (set) the Windows clipboard text.",
        .params = {param("action", {{"type", "string"}, {"enum", {"get", "set"}}}),
                   param("text", {{"type", "string"}}, "")},
        .func = clipboard, .risk = 1, .gui = true, .title = "Буфер обмена"});
}

}  // namespace velmora::tools
