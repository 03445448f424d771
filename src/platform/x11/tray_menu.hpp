#pragma once
// The icon's menu on the session bus (com.canonical.dbusmenu): the desktop asks for its layout each
// time it opens it and reports the entry clicked.
#include <gio/gio.h>

#include <functional>
#include <vector>

#include "platform/tray_icon.hpp"

namespace velmora::platform::x11 {

inline constexpr const char* TRAY_MENU_PATH = "/MenuBar";

class TrayMenu {
 public:
  using Entries = std::function<std::vector<TrayMenuEntry>()>;

  // Exports the menu at TRAY_MENU_PATH; its calls, and so the entries' actions, run on the calling
  // thread's main context. Throws std::runtime_error when the path is taken.
  TrayMenu(GDBusConnection* connection, Entries entries);
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  // Takes the menu off the bus; the destructor does it too.
  void withdraw();

 private:
  static void on_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                      const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, void* self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path, const char* interface,
                                   const char* property, GError** error, void* self);
  void handle(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  // The entries of this moment; the revision grows when they differ from the last ones shown.
  void refresh();
  const TrayMenuEntry* find(int id);
  GVariant* layout(int parent, int depth);
  void click(int id);

  GDBusConnection* connection_;
  Entries entries_source_;
  // What the desktop was shown last: a click names an entry of that layout, by its place (id = index + 1).
  std::vector<TrayMenuEntry> entries_;
  unsigned revision_ = 0;
  unsigned registration_ = 0;
};

}  // namespace velmora::platform::x11
