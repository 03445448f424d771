#pragma once
// The element-tree tools over a window's accessibility tree: the dump, the click by name and the text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/accessibility.hpp"

namespace velmora::tools {

// The lines of the tree under `root` (depth-first, two blanks per level) as ui_tree returns them.
std::string ui_tree_text(platform::UiElement& root, std::int64_t depth, const std::string& filter, std::int64_t limit);

// The descendant at `index` among those whose name matches (exactly, or containing `name` in any
// letter case within its first line) and whose control type equals `control_type` when given.
std::unique_ptr<platform::UiElement> find_ui_element(platform::UiElement& root, const std::string& name,
                                                     const std::optional<std::string>& control_type,
                                                     std::int64_t index, bool exact);

// The text pieces of edit fields, documents and (optionally) labels, as window_text returns them.
std::string window_text_of(platform::UiElement& root, bool include_labels);

// The centre of a rectangle, rounded down.
int centre(int start, int size);

// ui_tree, ui_click, window_text.
void register_ui_tools();

}  // namespace velmora::tools
