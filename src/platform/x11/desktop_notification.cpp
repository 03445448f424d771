#include "platform/x11/desktop_notification.hpp"

#include <stdexcept>

namespace velmora::platform::x11 {

namespace {
constexpr const char* SERVER = "org.freedesktop.Notifications";
constexpr const char* SERVER_PATH = "/org/freedesktop/Notifications";
// Long enough for the bus to start a server that is activated on demand.
constexpr int NOTIFY_TIMEOUT_MS = 5000;
// The action the server reports for a click on the notification's body.
constexpr const char* DEFAULT_ACTION = "default";

// The notification's id; throws std::runtime_error with the server's reason.
unsigned notify(GDBusConnection* connection, GVariant* arguments) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, SERVER, SERVER_PATH, SERVER, "Notify", arguments,
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, NOTIFY_TIMEOUT_MS,
                                                nullptr, &error);
  if (!reply) {
    const std::string reason = error->message;
    g_error_free(error);
    throw std::runtime_error("уведомление не показано: " + reason);
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}
}  // namespace

void send_desktop_notification(GDBusConnection* connection, const std::string& app_name, const std::string& title,
                               const std::string& message) {
  notify(connection, g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), message.c_str(),
                                   nullptr, nullptr, -1));
}

AskingNotifications::AskingNotifications(GDBusConnection* connection, std::string app_name,
                                         std::function<void()> open)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))), app_name_(std::move(app_name)), open_(std::move(open)) {
  subscription_ = g_dbus_connection_signal_subscribe(connection_, SERVER, SERVER, nullptr, SERVER_PATH, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &AskingNotifications::on_signal, this,
                                                     nullptr);
}

AskingNotifications::~AskingNotifications() {
  g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  g_object_unref(connection_);
}

unsigned AskingNotifications::id_of(const std::string& tag) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, asked] : asked_)
    if (asked.tag == tag) return id;
  return 0;
}

void AskingNotifications::ask(const std::string& tag, const std::string& title, const std::string& message,
                              std::vector<TrayNotificationAction> actions) {
  // The buttons as the server names them: their index is the key it reports back.
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  for (std::size_t i = 0; i < actions.size(); ++i) {
    g_variant_builder_add(&keys, "s", std::to_string(i).c_str());
    g_variant_builder_add(&keys, "s", actions[i].label.c_str());
  }
  g_variant_builder_add(&keys, "s", DEFAULT_ACTION);
  g_variant_builder_add(&keys, "s", "Открыть окно");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Critical: kept on screen until the owner answers, as the question waits for them.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
  const unsigned replaced = id_of(tag);
  const unsigned id = notify(connection_, g_variant_new("(susssasa{sv}i)", app_name_.c_str(), replaced, "",
                                                        title.c_str(), message.c_str(), &keys, &hints, 0));
  std::lock_guard lock(mutex_);
  asked_.erase(replaced);
  asked_[id] = {tag, std::move(actions)};
}

void AskingNotifications::withdraw(const std::string& tag) {
  const unsigned id = id_of(tag);
  if (id == 0) return;
  {
    std::lock_guard lock(mutex_);
    asked_.erase(id);
  }
  g_dbus_connection_call(connection_, SERVER, SERVER_PATH, SERVER, "CloseNotification", g_variant_new("(u)", id),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, NOTIFY_TIMEOUT_MS, nullptr, nullptr, nullptr);
}

void AskingNotifications::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                    GVariant* parameters, void* self) {
  auto* me = static_cast<AskingNotifications*>(self);
  const std::string name = signal;
  guint32 id = 0;
  std::function<void()> chosen;
  if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const char* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    std::lock_guard lock(me->mutex_);
    const auto asked = me->asked_.find(id);
    if (asked == me->asked_.end()) return;
    if (std::string(key) == DEFAULT_ACTION) {
      chosen = me->open_;  // the question stays open
      if (!chosen) return;
    }
    const std::vector<TrayNotificationAction>& actions = asked->second.actions;
    for (std::size_t i = 0; i < actions.size(); ++i)
      if (std::to_string(i) == key) chosen = actions[i].action;
    if (!chosen) return;  // a key that was never offered
    if (std::string(key) != DEFAULT_ACTION) me->asked_.erase(asked);
  } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &id, nullptr);
    std::lock_guard lock(me->mutex_);
    me->asked_.erase(id);
    return;
  } else {
    return;
  }
  try {
    chosen();  // outside the lock: the action may take the notification back itself
  } catch (...) {
  }
}

}  // namespace velmora::platform::x11
