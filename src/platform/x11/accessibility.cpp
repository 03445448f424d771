// The accessibility tree through AT-SPI: a window's frame is found in the application of the window's
// process, by title; roles are given the control type names of the tools.
#include "platform/accessibility.hpp"

#include <atspi/atspi.h>

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/windows.hpp"
#include "platform/x11/display.hpp"

namespace velmora::platform {
namespace {

void check(GError* error) {
  if (!error) return;
  std::string message = error->message ? error->message : "accessibility error";
  g_error_free(error);
  throw std::runtime_error(message);
}

std::string take(gchar* text) {
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

std::string type_of(AtspiRole role, bool multi_line) {
  static const std::map<AtspiRole, const char*> names = {
      {ATSPI_ROLE_PUSH_BUTTON, "Button"}, {ATSPI_ROLE_TOGGLE_BUTTON, "Button"}, {ATSPI_ROLE_ENTRY, "Edit"},
      {ATSPI_ROLE_PASSWORD_TEXT, "Edit"}, {ATSPI_ROLE_DOCUMENT_TEXT, "Document"}, {ATSPI_ROLE_DOCUMENT_FRAME, "Document"},
      {ATSPI_ROLE_DOCUMENT_WEB, "Document"}, {ATSPI_ROLE_LABEL, "Text"}, {ATSPI_ROLE_STATIC, "Text"},
      {ATSPI_ROLE_LINK, "Hyperlink"}, {ATSPI_ROLE_MENU_ITEM, "MenuItem"}, {ATSPI_ROLE_CHECK_MENU_ITEM, "MenuItem"},
      {ATSPI_ROLE_RADIO_MENU_ITEM, "MenuItem"}, {ATSPI_ROLE_MENU, "MenuItem"}, {ATSPI_ROLE_MENU_BAR, "MenuBar"},
      {ATSPI_ROLE_POPUP_MENU, "Menu"}, {ATSPI_ROLE_FRAME, "Window"}, {ATSPI_ROLE_WINDOW, "Window"},
      {ATSPI_ROLE_DIALOG, "Window"}, {ATSPI_ROLE_CHECK_BOX, "CheckBox"}, {ATSPI_ROLE_RADIO_BUTTON, "RadioButton"},
      {ATSPI_ROLE_COMBO_BOX, "ComboBox"}, {ATSPI_ROLE_LIST, "List"}, {ATSPI_ROLE_LIST_BOX, "List"},
      {ATSPI_ROLE_LIST_ITEM, "ListItem"}, {ATSPI_ROLE_TREE, "Tree"}, {ATSPI_ROLE_TREE_TABLE, "Tree"},
      {ATSPI_ROLE_TREE_ITEM, "TreeItem"}, {ATSPI_ROLE_TABLE, "Table"}, {ATSPI_ROLE_TABLE_CELL, "DataItem"},
      {ATSPI_ROLE_PAGE_TAB_LIST, "Tab"}, {ATSPI_ROLE_PAGE_TAB, "TabItem"}, {ATSPI_ROLE_SCROLL_BAR, "ScrollBar"},
      {ATSPI_ROLE_SLIDER, "Slider"}, {ATSPI_ROLE_SPIN_BUTTON, "Spinner"}, {ATSPI_ROLE_TOOL_BAR, "ToolBar"},
      {ATSPI_ROLE_STATUS_BAR, "StatusBar"}, {ATSPI_ROLE_PROGRESS_BAR, "ProgressBar"}, {ATSPI_ROLE_IMAGE, "Image"},
      {ATSPI_ROLE_ICON, "Image"}, {ATSPI_ROLE_SEPARATOR, "Separator"}, {ATSPI_ROLE_TOOL_TIP, "ToolTip"},
      {ATSPI_ROLE_HEADING, "Text"}, {ATSPI_ROLE_PARAGRAPH, "Text"}, {ATSPI_ROLE_TABLE_COLUMN_HEADER, "HeaderItem"},
      {ATSPI_ROLE_TABLE_ROW_HEADER, "HeaderItem"}, {ATSPI_ROLE_TITLE_BAR, "TitleBar"},
  };
  // A multi-line text field is a document, a single-line one an edit field.
  if (role == ATSPI_ROLE_TEXT) return multi_line ? "Document" : "Edit";
  const auto found = names.find(role);
  return found != names.end() ? found->second : "Pane";
}

class AtspiElement : public UiElement {
 public:
  explicit AtspiElement(AtspiAccessible* accessible) : accessible_(accessible) {}
  ~AtspiElement() override { g_object_unref(accessible_); }
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;

  std::string name() override {
    GError* error = nullptr;
    std::string name = take(atspi_accessible_get_name(accessible_, &error));
    check(error);
    return name;
  }

  std::string control_type() override {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible_, &error);
    check(error);
    bool multi_line = false;
    if (role == ATSPI_ROLE_TEXT) {
      AtspiStateSet* states = atspi_accessible_get_state_set(accessible_);
      multi_line = states && atspi_state_set_contains(states, ATSPI_STATE_MULTI_LINE);
      if (states) g_object_unref(states);
    }
    return type_of(role, multi_line);
  }

  std::string automation_id() override {
    GError* error = nullptr;
    std::string id = take(atspi_accessible_get_accessible_id(accessible_, &error));
    if (error) g_error_free(error);  // older toolkits have no ids
    return id;
  }

  ScreenRect bounds() override {
    AtspiComponent* component = atspi_accessible_get_component_iface(accessible_);
    if (!component) return {};
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    check(error);
    // Elements that are not on screen (the items of a closed menu) report the lowest integer.
    if (rect->x == G_MININT || rect->y == G_MININT) {
      g_free(rect);
      return {};
    }
    const ScreenRect origin = x11::primary_on_root(x11::display());
    ScreenRect r{rect->x - origin.left, rect->y - origin.top, rect->width, rect->height};
    g_free(rect);
    return r;
  }

  std::vector<std::unique_ptr<UiElement>> children() override {
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(accessible_, &error);
    check(error);
    std::vector<std::unique_ptr<UiElement>> list;
    for (gint i = 0; i < count; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible_, i, &error);
      check(error);
      if (child) list.push_back(std::make_unique<AtspiElement>(child));
    }
    return list;
  }

  // An editable field's value is its text.
  std::string value() override {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(accessible_);
    if (!editable) return "";
    g_object_unref(editable);
    return document_text();
  }

  std::string document_text() override {
    AtspiText* text = atspi_accessible_get_text_iface(accessible_);
    if (!text) return "";
    GError* error = nullptr;
    const gint count = atspi_text_get_character_count(text, &error);
    std::string content = error ? "" : take(atspi_text_get_text(text, 0, count, &error));
    g_object_unref(text);
    check(error);
    return content;
  }

 private:
  AtspiAccessible* accessible_;
};

}  // namespace

std::unique_ptr<UiElement> window_element(std::uint64_t handle) {
  std::optional<WindowInfo> window;
  for (WindowInfo& w : list_windows()) {
    if (w.handle == handle) window = std::move(w);
  }
  if (!window) throw std::runtime_error("the window is gone");
  static std::once_flag once;
  static int init_status = 0;
  std::call_once(once, [] { init_status = atspi_init(); });
  if (init_status > 1) throw std::runtime_error("the accessibility service is not available");

  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) throw std::runtime_error("the accessibility service is not available");
  AtspiElement desktop_element(desktop);
  GError* error = nullptr;
  const gint apps = atspi_accessible_get_child_count(desktop, &error);
  check(error);
  AtspiAccessible* fallback = nullptr;
  for (gint i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    if (error) { g_error_free(error); error = nullptr; continue; }
    if (!app) continue;
    const guint pid = atspi_accessible_get_process_id(app, &error);
    if (error || static_cast<long>(pid) != window->pid) {
      if (error) { g_error_free(error); error = nullptr; }
      g_object_unref(app);
      continue;
    }
    const gint frames = atspi_accessible_get_child_count(app, &error);
    for (gint f = 0; !error && f < frames; ++f) {
      AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, f, &error);
      if (error || !frame) break;
      if (take(atspi_accessible_get_name(frame, nullptr)) == window->title) {
        if (fallback) g_object_unref(fallback);
        g_object_unref(app);
        return std::make_unique<AtspiElement>(frame);
      }
      if (!fallback) fallback = frame; else g_object_unref(frame);
    }
    if (error) { g_error_free(error); error = nullptr; }
    g_object_unref(app);
  }
  if (fallback) return std::make_unique<AtspiElement>(fallback);
  throw std::runtime_error("the window has no accessibility tree");
}

}  // namespace velmora::platform
