// The program's own tray: velmora started as at sign-in (--minimized) on a session bus with a stand-in
// desktop registers its item, and the menu's exit entry ends it with status 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "fake_tray_desktop.hpp"
#include "platform/process.hpp"
#include "support.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// The entry's id in the menu the desktop reads; -1 when it has none.
int entry_id(testing::FakeDesktop& desktop, const std::string& item, const std::string& label) {
  // Parent 0 is the menu's root, depth -1 asks for the whole tree, and the empty name list asks
  // for every property.
  GVariant* reply = desktop.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return -1;
  GVariant* children = nullptr;
  // The "@" formats hand out new references, so children stays valid on its own and needs its own
  // unref; the null pointers skip the revision, the root's id and its properties.
  g_variant_get(reply, "(u(i@a{sv}@av))", nullptr, nullptr, nullptr, &children);
  int found = -1;
  for (gsize i = 0; i < g_variant_n_children(children) && found < 0; ++i) {
    // Each child comes boxed in a variant, so it is unwrapped once before its (id, properties,
    // children) tuple can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &properties, nullptr);
    const char* text = nullptr;
    // "&s" borrows the text from properties, so the comparison has to come before the unref below.
    // An entry without a label, such as a separator, never matches.
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(reply);
  return found;
}

TEST(X11TrayProgram, ExitEntryEndsTheProgram) {
  const test::TempDir home;
  // Stays within 20000 to 39999: process 45123 gets 20000 + 5123 = 25123.
  const int port = 20000 + static_cast<int>(::getpid() % 20000);  // the server's, of its own
  std::ofstream(home.path() / "config.json") << "{\"server\": {\"port\": " << port << "}}";
  const test::ScopedEnv velmora_home("VELMORA_HOME", path_text(home.path()));
  const test::ScopedEnv xdg("XDG_CONFIG_HOME", path_text(home.path() / "xdg"));
  testing::PrivateSessionBus bus;
  testing::FakeDesktop desktop;
  // Started last, so that the config file, the environment, the bus and the desktop are already in
  // place when it looks for them.
  platform::Process program =
      platform::Process::start({.argv = {VELMORA_EXE, "--minimized"}, .capture_stdout = false, .capture_stderr = false});

  const std::string item = desktop.wait_for_item();
  ASSERT_NE(item, "") << read_file(home.path() / "logs" / "velmora.log");
  const int exit_id = entry_id(desktop, item, "Выход");
  ASSERT_NE(exit_id, -1);
  GVariant* reply = desktop.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", exit_id, "clicked", g_variant_new_int32(0), 0u));
  // A missing reply is no failure here; the exit status decides.
  if (reply) g_variant_unref(reply);

  // A wait that times out yields an empty optional, which does not equal 0 and so fails too.
  EXPECT_EQ(program.wait(platform::Process::Clock::now() + 30s), 0);
  const std::string log = read_file(home.path() / "logs" / "velmora.log");
  EXPECT_EQ(log.find("трей недоступен"), std::string::npos) << log;
}

}  // namespace
}  // namespace velmora
