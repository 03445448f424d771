#include "platform/x11/tray_menu.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace velmora::platform::x11 {

namespace {

constexpr const char* MENU_INTROSPECTION = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" direction="in"/><arg type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(MENU_INTROSPECTION, nullptr);
  return node->interfaces[0];
}

using Kind = TrayMenuEntry::Kind;

GVariant* entry_properties(const TrayMenuEntry& entry) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  if (entry.kind == Kind::separator) {
    g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(entry.label.c_str()));
  }
  if (entry.kind == Kind::check) {
    g_variant_builder_add(&properties, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    g_variant_builder_add(&properties, "{sv}", "toggle-state", g_variant_new_int32(entry.checked ? 1 : 0));
  }
  g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&properties);
}

GVariant* no_children() { return g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0); }

bool same_entries(const std::vector<TrayMenuEntry>& a, const std::vector<TrayMenuEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].label != b[i].label || a[i].kind != b[i].kind || a[i].checked != b[i].checked) return false;
  return true;
}

void return_unknown_entry(GDBusMethodInvocation* invocation, int id) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                             ("no menu entry " + std::to_string(id)).c_str());
}

}  // namespace

TrayMenu::TrayMenu(GDBusConnection* connection, Entries entries)
    : connection_(connection), entries_source_(std::move(entries)) {
  static const GDBusInterfaceVTable vtable{&TrayMenu::on_call, &TrayMenu::on_get_property, nullptr, {}};
  GError* error = nullptr;
  registration_ =
      g_dbus_connection_register_object(connection_, TRAY_MENU_PATH, interface_info(), &vtable, this, nullptr, &error);
  if (registration_ == 0) {
    const std::string reason = error->message;
    g_error_free(error);
    throw std::runtime_error("меню значка не опубликовано: " + reason);
  }
}

TrayMenu::~TrayMenu() { withdraw(); }

void TrayMenu::withdraw() {
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  registration_ = 0;
}

void TrayMenu::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, void* self) {
  static_cast<TrayMenu*>(self)->handle(method, parameters, invocation);
}

GVariant* TrayMenu::on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                    GError**, void*) {
  const std::string name = property;
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

void TrayMenu::refresh() {
  std::vector<TrayMenuEntry> now = entries_source_();
  if (!same_entries(now, entries_)) ++revision_;
  entries_ = std::move(now);
}

const TrayMenuEntry* TrayMenu::find(int id) {
  if (entries_.empty()) refresh();  // a click before any layout was asked for
  if (id < 1 || static_cast<std::size_t>(id) > entries_.size()) return nullptr;
  return &entries_[static_cast<std::size_t>(id) - 1];
}

// The root (id 0) holds the entries, which have no children of their own.
GVariant* TrayMenu::layout(int parent, int depth) {
  if (parent != 0) {
    const TrayMenuEntry* entry = find(parent);
    return entry ? g_variant_new("(i@a{sv}@av)", parent, entry_properties(*entry), no_children()) : nullptr;
  }
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      GVariant* child = g_variant_new("(i@a{sv}@av)", static_cast<int>(i + 1), entry_properties(entries_[i]),
                                      no_children());
      g_variant_builder_add(&children, "v", child);
    }
  }
  GVariantBuilder root;
  g_variant_builder_init(&root, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_new("(i@a{sv}av)", 0, g_variant_builder_end(&root), &children);
}

// The action runs after the answer has gone, so that the desktop never waits for it; it may end the
// program, and must not throw through the bus's callback. What it changed (the autostart tick) is
// announced, for desktops that keep the layout they read.
void TrayMenu::click(int id) {
  const TrayMenuEntry* entry = find(id);
  if (!entry || !entry->action) return;
  const std::function<void()> action = entry->action;  // the action may open the menu anew
  try {
    action();
  } catch (...) {
  }
  if (registration_ == 0) return;  // the action ended the icon
  const unsigned before = revision_;
  refresh();
  if (revision_ != before)
    g_dbus_connection_emit_signal(connection_, nullptr, TRAY_MENU_PATH, "com.canonical.dbusmenu", "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
}

void TrayMenu::handle(const char* method_name, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const std::string method = method_name;
  if (method == "GetLayout") {
    gint32 parent = 0, depth = 0;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
    refresh();
    GVariant* item = layout(parent, depth);
    if (!item) return return_unknown_entry(invocation, parent);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision_, item));
  } else if (method == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    const bool clicked = std::string(event) == "clicked";
    if (!find(id)) return return_unknown_entry(invocation, id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked) click(id);
  } else if (method == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    std::vector<int> clicked;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const char* event = nullptr;
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (!find(id))
        g_variant_builder_add(&errors, "i", id);
      else if (std::string(event) == "clicked")
        clicked.push_back(id);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (int each : clicked) click(each);
  } else if (method == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    refresh();
    std::vector<int> wanted;
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) wanted.push_back(id);
    g_variant_iter_free(ids);
    if (wanted.empty())
      for (std::size_t i = 0; i < entries_.size(); ++i) wanted.push_back(static_cast<int>(i + 1));
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    for (int each : wanted)
      if (const TrayMenuEntry* entry = find(each))
        g_variant_builder_add(&result, "(i@a{sv})", each, entry_properties(*entry));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
  } else if (method == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    const TrayMenuEntry* entry = find(id);
    if (!entry) return return_unknown_entry(invocation, id);
    GVariant* properties = g_variant_ref_sink(entry_properties(*entry));
    GVariant* value = g_variant_lookup_value(properties, name, nullptr);
    g_variant_unref(properties);
    if (!value)
      return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                        "no such property");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (method == "AboutToShow") {
    // The layout is built afresh at each GetLayout: the desktop should always ask for it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
  } else if (method == "AboutToShowGroup") {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("ai"));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@aiai)", g_variant_get_child_value(parameters, 0), &none));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method_name);
  }
}

}  // namespace velmora::platform::x11
