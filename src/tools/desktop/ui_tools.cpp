// ui_tree, ui_click and window_text: the accessibility tree of a window, read on the GUI thread.
#include "tools/desktop/ui_tools.hpp"

#include <functional>

#include "desktop/mouse.hpp"
#include "tools/base/base.hpp"
#include "tools/desktop/windows.hpp"
#include "util/text.hpp"

namespace velmora::tools {

int centre(int start, int size) {
  const long long twice = 2LL * start + size;  // left + right
  return static_cast<int>(twice >= 0 ? twice / 2 : -((-twice + 1) / 2));
}

std::string ui_tree_text(platform::UiElement& root, std::int64_t depth, const std::string& filter, std::int64_t limit) {
  const std::string wanted = text::to_lower(filter);
  std::vector<std::string> lines;
  const auto full = [&] { return static_cast<std::int64_t>(lines.size()) >= limit; };
  std::function<void(platform::UiElement&, std::int64_t)> visit = [&](platform::UiElement& element, std::int64_t level) {
    if (full()) return;
    const std::string indent(static_cast<std::size_t>(2 * level), ' ');
    try {
      const std::string name = element.name(), type = element.control_type(), id = element.automation_id();
      const platform::ScreenRect r = element.bounds();
      if (wanted.empty() || text::to_lower(name).find(wanted) != std::string::npos ||
          text::to_lower(type).find(wanted) != std::string::npos) {
        lines.push_back(indent + "[" + type + "] '" + name + "' id='" + id + "' center=" +
                        std::to_string(centre(r.left, r.width)) + "," + std::to_string(centre(r.top, r.height)));
      }
    } catch (const std::exception& e) {
      lines.push_back(indent + "<err " + e.what() + ">");
      return;
    }
    if (level >= depth) return;
    std::vector<std::unique_ptr<platform::UiElement>> children;
    try {
      children = element.children();
    } catch (const std::exception&) {
      return;
    }
    for (auto& child : children) visit(*child, level + 1);
  };
  visit(root, 0);
  if (full()) lines.push_back("... stopped at limit " + std::to_string(limit));
  if (lines.empty()) return "(empty)";
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  return joined;
}

namespace {

// Visits every descendant of `root` in tree order until `step` returns false.
bool for_each_descendant(platform::UiElement& root,
                         const std::function<bool(std::unique_ptr<platform::UiElement>&)>& step) {
  for (auto& child : root.children()) {
    if (!step(child)) return false;
    try {
      if (!for_each_descendant(*child, step)) return false;
    } catch (const std::exception&) {
      // children that cannot be read end that branch
    }
  }
  return true;
}

bool name_matches(const std::string& element_name, const std::string& name, bool exact) {
  if (exact) return element_name == name;
  const std::string first_line = element_name.substr(0, element_name.find('\n'));
  return text::to_lower(first_line).find(text::to_lower(name)) != std::string::npos;
}

}  // namespace

std::unique_ptr<platform::UiElement> find_ui_element(platform::UiElement& root, const std::string& name,
                                                     const std::optional<std::string>& control_type,
                                                     std::int64_t index, bool exact) {
  std::unique_ptr<platform::UiElement> found;
  std::int64_t seen = 0;
  for_each_descendant(root, [&](std::unique_ptr<platform::UiElement>& element) {
    if (!name_matches(element->name(), name, exact)) return true;
    if (control_type && element->control_type() != *control_type) return true;
    if (seen++ < index) return true;
    found = std::move(element);
    return false;
  });
  if (!found) throw std::runtime_error("no element matched '" + name + "'");
  return found;
}

std::string window_text_of(platform::UiElement& root, bool include_labels) {
  std::vector<std::string> pieces;
  std::size_t characters = 0;
  for_each_descendant(root, [&](std::unique_ptr<platform::UiElement>& element) {
    std::string piece;
    try {
      const std::string type = element->control_type();
      if (type == "Edit" || type == "Document") {
        const std::string name = element->name();
        std::string value;
        try {
          value = element->value();
        } catch (const std::exception&) {
        }
        if (value.empty() && type == "Document") {
          try {
            value = element->document_text();
          } catch (const std::exception&) {
          }
        }
        piece = "--- [" + type + "] '" + name + "'\n" + value;
      } else if ((type == "Text" || type == "Hyperlink") && include_labels) {
        const std::string name = element->name();
        if (!name.empty()) piece = "[" + type + "] " + name;
      }
    } catch (const std::exception&) {
      return true;  // unreadable: skipped
    }
    if (!piece.empty()) {
      characters += text::length(piece);
      pieces.push_back(std::move(piece));
    }
    return characters <= 40000;
  });
  if (pieces.empty()) return "(no text controls found)";
  std::string joined;
  for (const std::string& piece : pieces) joined += (joined.empty() ? "" : "\n") + piece;
  return joined;
}

namespace {

std::unique_ptr<platform::UiElement> element_of(const Args& a) {
  return platform::window_element(find_window(a.text("window")).hwnd);
}

ToolResult ui_tree(const Args& a) {
  const std::int64_t depth = a.integer("depth"), limit = a.integer("limit");
  const std::string filter = a.text_or("filter", "");
  return ui_tree_text(*element_of(a), depth, filter, limit);
}

ToolResult ui_click(const Args& a) {
  const std::string name = a.text("name");
  const std::optional<std::string> type = a.is_null("control_type") ? std::nullopt : std::optional(a.text("control_type"));
  const std::int64_t index = a.integer("index");
  const bool exact = a.boolean("exact"), twice = a.boolean("double"), right = a.boolean("right");
  auto element = find_ui_element(*element_of(a), name, type, index, exact);
  const platform::ScreenRect r = element->bounds();
  const int cx = centre(r.left, r.width), cy = centre(r.top, r.height);
  desktop::mouse().move(cx, cy, 0.08);
  desktop::mouse().click(cx, cy, twice ? 2 : 1, 0.08, right ? "right" : "left");
  return "clicked '" + element->name() + "' [" + element->control_type() + "] at " + std::to_string(cx) + "," +
         std::to_string(cy);
}

ToolResult window_text(const Args& a) { return window_text_of(*element_of(a), a.boolean("include_labels")); }

}  // namespace

void register_ui_tools() {
  const Json string = {{"type", "string"}}, integer = {{"type", "integer"}}, boolean = {{"type", "boolean"}};
  tool({.name = "ui_tree",
        .description = "Dump the UI Automation element tree of a window: control types, names, automation ids and "
                       "center coordinates of elements (buttons, menus, fields). Much more precise than guessing "
                       "pixels from a screenshot. Use filter to search by name/type.",
        .params = {param("window", string), param("depth", {{"type", "integer"}, {"description", "default 4"}}, 4),
                   param("filter", {{"type", "string"}, {"description", "substring to filter by name or control type"}},
                         nullptr),
                   param("limit", integer, 300)},
        .func = ui_tree, .risk = 0, .gui = true, .title = "Дерево элементов окна"});
  tool({.name = "ui_click",
        .description = "Click a UI element of a window by its name (from ui_tree), e.g. a button or menu item. "
                       "Reliable alternative to pixel clicks.",
        .params = {param("window", string), param("name", string),
                   param("control_type", {{"type", "string"}, {"description", "e.g. Button, MenuItem, Edit, ListItem"}},
                         nullptr),
                   param("index", integer, 0), param("exact", boolean, false), param("double", boolean, false),
                   param("right", boolean, false)},
        .func = ui_click, .risk = 1, .gui = true, .title = "Клик по элементу окна"});
  tool({.name = "window_text",
        .description = "Read text content of a window: edit fields, documents and (optionally) static labels. Good "
                       "for reading what an app displays without OCR.",
        .params = {param("window", string), param("include_labels", boolean, true)},
        .func = window_text, .risk = 0, .gui = true, .title = "Текст окна"});
}

}  // namespace velmora::tools
