#pragma once

namespace velmora::tools {

// Registers the desktop module's tools in this order: screenshot, mouse_click, mouse_move, mouse_drag,
// mouse_scroll, type_text, press_keys, then the window tools of register_window_tools().
void register_desktop_tools();

// Parts of the module, each registering its own tools.
void register_screenshot_tool();
void register_input_tools();
// list_windows, focus_window, close_window, ui_tree, ui_click, window_text, clipboard, wait.
void register_window_tools();
void register_clipboard_tool();
void register_wait_tool();

}  // namespace velmora::tools
