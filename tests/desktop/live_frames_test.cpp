// The live screen's frame source on a real X display (1920 x 1080): what the change reports let it leave
// uncaptured, and that its frames are byte for byte the screenshots of the same screen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "desktop/frames.hpp"
#include "desktop/screen.hpp"
#include "platform/screen.hpp"

namespace velmora::desktop {
namespace {

using namespace std::chrono_literals;
using platform::ScreenRect;

// Fills rectangles of the root window through a connection of its own, as another program would.
class Painter {
 public:
  Painter() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) throw std::runtime_error("no X display");
    gc_ = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
  }
  ~Painter() {
    XFreeGC(dpy_, gc_);
    XCloseDisplay(dpy_);
  }
  void fill(const ScreenRect& rect, unsigned long rgb) {
    XSetForeground(dpy_, gc_, rgb);  // a 24-bit true-colour screen: the pixel is 0xRRGGBB
    XFillRectangle(dpy_, DefaultRootWindow(dpy_), gc_, rect.left, rect.top, static_cast<unsigned>(rect.width),
                   static_cast<unsigned>(rect.height));
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  GC gc_;
};

// The real capture, recording each rectangle it is asked for.
struct Captures {
  std::vector<ScreenRect> rects;
  FrameSource::CaptureInto function() {
    return [this](const ScreenRect& rect, image::Image& picture, int x, int y) {
      rects.push_back(rect);
      platform::capture_screen_into(rect, picture, x, y);
    };
  }
};

long area(const std::vector<ScreenRect>& rects) {
  long total = 0;
  for (const ScreenRect& r : rects) total += static_cast<long>(r.width) * r.height;
  return total;
}

bool inside(const ScreenRect& part, const ScreenRect& whole) {
  return part.left >= whole.left && part.top >= whole.top && part.left + part.width <= whole.left + whole.width &&
         part.top + part.height <= whole.top + whole.height;
}

// Takes frames until the screen has been still for a while (the window manager settles at first).
void wait_until_still(FrameSource& source, int width, int quality) {
  int still = 0;
  for (auto end = std::chrono::steady_clock::now() + 10s; still < 5 && std::chrono::steady_clock::now() < end;) {
    still = source.next(width, quality) ? 0 : still + 1;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(still, 5) << "the screen never stood still";
}

constexpr ScreenRect MONITOR{0, 0, 1920, 1080};

TEST(LiveFrames, AStillScreenIsNeitherCapturedNorEncoded) {
  Captures captures;
  FrameSource source(platform::watch_screen_changes(), captures.function());
  ASSERT_TRUE(source.next(1280, 55));
  ASSERT_EQ(captures.rects.size(), 1u);
  EXPECT_TRUE(inside(MONITOR, captures.rects[0]) && inside(captures.rects[0], MONITOR));
  wait_until_still(source, 1280, 55);
  captures.rects.clear();
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(source.next(1280, 55));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(captures.rects.empty());
}

// Each drawing gives exactly one new frame, made from captures of the drawn rectangles alone, equal to
// a whole screenshot of the screen; then the screen is still again.
TEST(LiveFrames, AChangeCapturesItsRectanglesOnlyAndGivesTheScreenshotsBytes) {
  struct Drawing {
    const char* name;
    int width;
    std::vector<ScreenRect> rects;
  };
  const Drawing drawings[] = {
      {"one rectangle", 1280, {{100, 200, 50, 30}}},
      {"the top and bottom edges", 1280, {{0, 0, 1920, 3}, {1700, 1070, 220, 10}}},
      {"one pixel, unscaled", 2560, {{800, 500, 1, 1}}},
      {"nearly all, narrowest", 320, {{10, 10, 1900, 1060}}},
      {"a middle band", 1000, {{0, 530, 1920, 20}}},
  };
  Painter painter;
  Captures captures;
  FrameSource source(platform::watch_screen_changes(), captures.function());
  unsigned long colour = 0x203040;
  for (const Drawing& drawing : drawings) {
    SCOPED_TRACE(drawing.name);
    wait_until_still(source, drawing.width, 55);
    captures.rects.clear();
    for (const ScreenRect& rect : drawing.rects) painter.fill(rect, colour += 0x251f13);
    const std::optional<std::string> frame = source.next(drawing.width, 55);
    ASSERT_TRUE(frame);
    EXPECT_EQ(area(captures.rects), area(drawing.rects));
    for (const ScreenRect& part : captures.rects) {
      bool drawn = false;
      for (const ScreenRect& rect : drawing.rects) drawn = drawn || inside(part, rect);
      EXPECT_TRUE(drawn) << "captured " << part.left << "," << part.top << " " << part.width << "x" << part.height;
    }
    EXPECT_TRUE(*frame == screenshot_jpeg(drawing.width, 55, false).jpeg) << "the frame differs from a screenshot";
    captures.rects.clear();
    EXPECT_FALSE(source.next(drawing.width, 55));
    EXPECT_TRUE(captures.rects.empty());
  }
}

// New values on a still screen: another quality encodes the kept picture again, another width captures
// the whole screen.
TEST(LiveFrames, NewValuesOnAStillScreen) {
  Captures captures;
  FrameSource source(platform::watch_screen_changes(), captures.function());
  wait_until_still(source, 1280, 55);
  captures.rects.clear();
  const std::optional<std::string> sharper = source.next(1280, 80);
  ASSERT_TRUE(sharper);
  EXPECT_TRUE(captures.rects.empty());
  EXPECT_TRUE(*sharper == screenshot_jpeg(1280, 80, false).jpeg);
  const std::optional<std::string> narrower = source.next(640, 80);
  ASSERT_TRUE(narrower);
  ASSERT_EQ(captures.rects.size(), 1u);
  EXPECT_TRUE(inside(MONITOR, captures.rects[0]));
  EXPECT_TRUE(*narrower == screenshot_jpeg(640, 80, false).jpeg);
}

// A paced stream's steps: captures that no JPEG followed still reach the next JPEG, which has a
// screenshot's bytes; a still screen reports no change and keeps its picture.
TEST(LiveFrames, CapturesWithoutAJpegBetweenThem) {
  Painter painter;
  FrameSource source;
  wait_until_still(source, 1280, 55);
  painter.fill({100, 100, 300, 40}, 0x805020);
  ASSERT_TRUE(source.capture(1280));
  painter.fill({900, 700, 200, 200}, 0x2050a0);
  ASSERT_TRUE(source.capture(1280));
  EXPECT_FALSE(source.capture(1280));
  EXPECT_EQ(source.picture().width(), 1280);
  EXPECT_EQ(source.picture().height(), 720);
  EXPECT_TRUE(source.jpeg(55) == screenshot_jpeg(1280, 55, false).jpeg) << "the JPEG differs from a screenshot";
  EXPECT_FALSE(source.next(1280, 55));
}

// Where the system cannot tell what changed, every frame is a whole capture, as without a watcher.
TEST(LiveFrames, WithoutChangeReportsEveryFrameIsWhole) {
  class Unknown : public platform::ScreenChanges {
   public:
    std::optional<std::vector<ScreenRect>> take() override { return std::nullopt; }
  };
  Captures captures;
  FrameSource source(std::make_unique<Unknown>(), captures.function());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(source.next(1280, 55));
  ASSERT_EQ(captures.rects.size(), 3u);
  for (const ScreenRect& rect : captures.rects) EXPECT_TRUE(inside(MONITOR, rect));
}

}  // namespace
}  // namespace velmora::desktop
