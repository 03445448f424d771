#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/x11/display.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// GTK grabs the X server while it opens its display and, still grabbing, takes Xlib's global lock (its
// error traps set the error handler). A thread opening its first connection then must wait outside
// Xlib: inside XOpenDisplay it would hold that lock while waiting for the grabbed server.
TEST(X11Connections, AFirstConnectionWaitsOutsideXlibWhileTheGateIsHeld) {
  x11::display();  // Xlib's thread set-up comes first
  Display* grabber = XOpenDisplay(nullptr);  // GTK's own connection
  ASSERT_NE(grabber, nullptr);

  auto gate = x11::hold_new_connections();
  XGrabServer(grabber);
  XSync(grabber, False);
  auto opener = std::async(std::launch::async, [] { x11::display(); });
  std::this_thread::sleep_for(200ms);  // the opener reaches the gate (or, unguarded, XOpenDisplay)
  auto handler_set = std::async(std::launch::async, [] { XSetErrorHandler(XSetErrorHandler(nullptr)); });
  const bool took_the_lock = handler_set.wait_for(20s) == std::future_status::ready;
  XUngrabServer(grabber);  // frees a stuck opener too, so a failure ends
  XSync(grabber, False);
  gate.unlock();

  EXPECT_TRUE(took_the_lock) << "the grabbing thread waited for Xlib's global lock";
  EXPECT_EQ(opener.wait_for(60s), std::future_status::ready);
  XCloseDisplay(grabber);
}

}  // namespace
}  // namespace velmora::platform
