/*
 * Puts a tray icon on the session bus as a StatusNotifierItem, over a private connection that
 * lives from show() to withdraw(). show() exports the item and its menu, takes a bus name and
 * registers that name with the desktop's watcher, and a subscription registers it again whenever a
 * new watcher appears. The panel then reads the icon's state through on_get_property and sends
 * clicks to on_call. These callbacks arrive through the GLib main context that was the thread's
 * default when show() ran, so that context must be iterated. The mutex guards the connection
 * pointer, which set_attention() borrows by reference.
 */
#include "platform/x11/status_notifier_item.hpp"

#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "util/log.hpp"

namespace velmora::platform::x11 {

namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
// Serves as the watcher's bus name, as its interface name and as the filter of the owner-change
// subscription.
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
// What the icon waits for the bus and the desktop's watcher when it shows.
constexpr int BUS_TIMEOUT_MS = 5000;

// GDBus checks incoming requests against this description before calling the handlers. A
// property's type here must match what on_get_property returns for it, so the two are changed
// together.
constexpr const char* ITEM_INTROSPECTION = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewStatus"><arg type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>)xml";

// The node is parsed once and kept for the life of the process, because the interface returned
// belongs to it.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(ITEM_INTROSPECTION, nullptr);
  return node->interfaces[0];
}

// The item's pixmap: ARGB32 in network byte order (A, R, G, B bytes), rows top to bottom.
GVariant* icon_pixmaps(const image::Image& rgba) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // An empty image gives an empty array, not a pixmap of size 0 x 0.
  if (!rgba.empty()) {
    std::string argb;
    // Four bytes a pixel: a 22 x 22 icon takes 1936 bytes.
    argb.reserve(static_cast<std::size_t>(rgba.width()) * rgba.height() * 4);
    for (int y = 0; y < rgba.height(); ++y)
      for (int x = 0; x < rgba.width(); ++x) {
        const image::Color pixel = rgba.at(x, y);
        argb += {static_cast<char>(pixel.a), static_cast<char>(pixel.r), static_cast<char>(pixel.g),
                 static_cast<char>(pixel.b)};
      }
    // Copies the bytes, so `argb` may go out of scope while the variant lives on.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", rgba.width(), rgba.height(), bytes);
  }
  // Turns the floating reference into a full one that the caller must release; the item holds it
  // across many property reads.
  return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

// Returned floating, so whoever takes it, a property reply or an enclosing tuple, consumes it.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Takes over the error: the text is copied out before the error is freed, so the caller must not
// use the error afterwards.
std::string take_message(GError* error) {
  std::string message = error->message;
  g_error_free(error);
  return message;
}

// A method call on the bus, waited for; null when it fails, with the reason, or "" when nobody owns the name.
GVariant* call(GDBusConnection* connection, const char* service, const char* path, const char* interface,
               const char* method, GVariant* arguments, std::string* failure) {
  GError* error = nullptr;
  // Consumes `arguments` when they are floating, as freshly built ones are. Without auto-start the
  // bus does not launch a missing service but reports that it has no owner.
  GVariant* reply = g_dbus_connection_call_sync(connection, service, path, interface, method, arguments, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_TIMEOUT_MS, nullptr, &error);
  if (!reply) {
    // The empty text lets show() tell a desktop without a watcher yet from a real refusal.
    // take_message frees the error in the other case, so it is freed here only when absent.
    const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    *failure = absent ? "" : take_message(error);
    if (absent) g_error_free(error);
  }
  // A reply that is not null belongs to the caller, who must unref it.
  return reply;
}

// Several icons of one process (tests) each take a name of their own.
std::string next_service_name() {
  // In process 4321 the first icon is org.kde.StatusNotifierItem-4321-1 and the second ends in -2.
  static std::atomic<int> count{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

}  // namespace

// Both pixmaps are built from options_, so options_ must stay declared before them in the class.
// Without an attention image the ordinary one serves for both states.
StatusNotifierItem::StatusNotifierItem(TrayIconOptions options)
    : options_(std::move(options)),
      pixmaps_(icon_pixmaps(options_.image)),
      attention_pixmaps_(icon_pixmaps(options_.attention_image.empty() ? options_.image : options_.attention_image)),
      service_(next_service_name()) {}

StatusNotifierItem::~StatusNotifierItem() {
  // Takes the item off the bus before the pixmaps its property replies hand out are released.
  withdraw();
  g_variant_unref(pixmaps_);
  g_variant_unref(attention_pixmaps_);
}

// Gives the caller a reference of its own, to be released with g_object_unref, so the object
// outlives a withdraw() on another thread. Null before show() and after withdraw().
GDBusConnection* StatusNotifierItem::connection() {
  std::lock_guard lock(mutex_);
  return connection_ ? G_DBUS_CONNECTION(g_object_ref(connection_)) : nullptr;
}

void StatusNotifierItem::show() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) throw std::runtime_error("нет сеансовой шины D-Bus: " + take_message(error));
  // A connection of its own instead of the process's shared one, since withdraw() closes it and
  // must not cut off other users of the bus.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection) throw std::runtime_error("сеансовая шина D-Bus недоступна: " + take_message(error));
  {
    std::lock_guard lock(mutex_);
    // The member owns the reference from here on; a throw further down leaves it for withdraw() to
    // close.
    connection_ = connection;
  }

  std::string failure;
  static const GDBusInterfaceVTable vtable{&StatusNotifierItem::on_call, &StatusNotifierItem::on_get_property, nullptr, {}};
  // Exported before the name is requested and the watcher told, so a panel that asks at once finds
  // the object. An id of 0 means failure, which is also how withdraw() knows there is nothing to
  // unregister.
  item_registration_ =
      g_dbus_connection_register_object(connection, ITEM_PATH, item_interface(), &vtable, this, nullptr, &error);
  if (item_registration_ == 0) throw std::runtime_error("значок не опубликован: " + take_message(error));
  menu_.emplace(connection, options_.menu);

  // A watcher that comes anew (the panel restarted) knows nothing of the item: it is told again.
  watcher_subscription_ = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      WATCHER, G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierItem::on_watcher_changed, this, nullptr);

  GVariant* owned = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", g_variant_new("(su)", service_.c_str(), 4u /* do not queue */), &failure);
  if (!owned) throw std::runtime_error("имя значка на шине не получено: " + failure);
  guint32 outcome = 0;
  g_variant_get(owned, "(u)", &outcome);
  g_variant_unref(owned);
  if (outcome != 1 /* primary owner */) throw std::runtime_error("имя значка на шине занято: " + service_);

  // A desktop whose notification area starts after the program (autostart at sign-in) has no watcher
  // yet: the item waits on the bus, and the subscription above registers it once the watcher comes.
  GVariant* accepted = call(connection, WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierItem",
                            g_variant_new("(s)", service_.c_str()), &failure);
  // Null with a reason is a refusal and ends in an exception; null with an empty reason means no
  // watcher is running, which is not an error.
  if (!accepted && !failure.empty()) throw std::runtime_error("область уведомлений не приняла значок: " + failure);
  if (!accepted) log::info("velmora.tray", "области уведомлений ещё нет: значок появится, когда она запустится");
  if (accepted) g_variant_unref(accepted);
}

void StatusNotifierItem::set_attention(bool waiting) {
  // The exchange sets the flag and tells whether it changed in one step, so repeating a state
  // sends no signals. A change made before show() is kept and read later through the Status
  // property.
  if (attention_.exchange(waiting) == waiting) return;
  GDBusConnection* bus = connection();
  if (!bus) return;
  // The signal carries the new status, while the changed icon is only announced and the panel
  // reads the pixmap itself. Errors are ignored: the connection may be closed meanwhile.
  g_dbus_connection_emit_signal(bus, nullptr, ITEM_PATH, "org.kde.StatusNotifierItem", "NewStatus",
                                g_variant_new("(s)", status()), nullptr);
  g_dbus_connection_emit_signal(bus, nullptr, ITEM_PATH, "org.kde.StatusNotifierItem", "NewAttentionIcon", nullptr,
                                nullptr);
  g_object_unref(bus);
}

// Used by both the Status property and the NewStatus signal, so that the two agree.
const char* StatusNotifierItem::status() const { return attention_ ? "NeedsAttention" : "Active"; }

void StatusNotifierItem::withdraw() {
  GDBusConnection* connection = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Whoever swaps the pointer out does the teardown; a later call, such as the destructor's,
    // finds null and returns. The lock is let go before the blocking bus calls below.
    std::swap(connection, connection_);
  }
  if (!connection) return;
  if (menu_) menu_->withdraw();  // kept: this may run inside one of its actions
  if (item_registration_ != 0) g_dbus_connection_unregister_object(connection, item_registration_);
  item_registration_ = 0;
  if (watcher_subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection, watcher_subscription_);
  watcher_subscription_ = 0;
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);  // the answer to the click that ends us
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

void StatusNotifierItem::on_watcher_changed(GDBusConnection* connection, const char*, const char*, const char*, const char*,
                               GVariant* parameters, void* self) {
  const char* new_owner = nullptr;
  // The signal carries the name, its old owner and its new one. The & formats borrow the string
  // from `parameters`, so it is not freed and must not be kept past this call.
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  if (new_owner[0] == '\0') return;  // gone; the next one will tell
  // Sent without waiting, as this runs in a main-loop callback where a slow watcher would hold up
  // the other events. The reply is not looked at.
  g_dbus_connection_call(connection, WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", static_cast<StatusNotifierItem*>(self)->service_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_TIMEOUT_MS, nullptr, nullptr, nullptr);
}

void StatusNotifierItem::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method_name, GVariant*,
                    GDBusMethodInvocation* invocation, void* self) {
  // Answered before the action runs, since the action may withdraw the item and close the
  // connection. It also spares the panel from waiting for the action.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // A click on the icon; the other requests have nothing to do here, the menu being the desktop's own.
  auto* icon = static_cast<StatusNotifierItem*>(self);
  if (std::string(method_name) != "Activate" || !icon->options_.activate) return;
  // An exception must not pass through GLib's C frames, so whatever the action throws ends here.
  try {
    icon->options_.activate();
  } catch (...) {
  }
}

// GDBus takes over the value returned: a floating one is consumed, any other loses one reference.
// The stored pixmaps are therefore handed out with an extra reference, or the first read would use
// up the item's own.
GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                 GError**, void* self) {
  const auto* icon = static_cast<StatusNotifierItem*>(self);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(icon->options_.name.c_str());
  if (name == "Title") return g_variant_new_string(icon->options_.title.c_str());
  if (name == "Status") return g_variant_new_string(icon->status());
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return g_variant_ref(icon->pixmaps_);
  if (name == "AttentionIconPixmap") return g_variant_ref(icon->attention_pixmaps_);
  if (name == "OverlayIconPixmap") return no_pixmaps();
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), icon->options_.tooltip.c_str(), "");
  // False tells the panel that the item has an action of its own, so a click should arrive as
  // Activate instead of just opening the menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(TRAY_MENU_PATH);
  return g_variant_new_string("");  // the icon names, which this item does without
}

}  // namespace velmora::platform::x11
