// Screen capture with GDI: BitBlt from the screen into a top-down 32-bit DIB section. The process is
// per-monitor DPI aware (its manifest), so every coordinate here is a physical pixel.
#include "platform/screen.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

[[noreturn]] void capture_failed(const char* step) {
  throw std::runtime_error(std::string("the screen cannot be captured: ") + step + " failed (" +
                           win32::error_text(GetLastError()) + ")");
}

// Releases the GDI objects of one capture, in the reverse order of their making.
struct CaptureDevice {
  HDC screen = nullptr, memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  ~CaptureDevice() {
    if (previous) SelectObject(memory, previous);
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    if (screen) ReleaseDC(nullptr, screen);
  }
};

RECT all_monitors_bounds() {
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  return {left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN), top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

}  // namespace

ScreenRect primary_monitor() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const HMONITOR monitor = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
  RECT area = monitor && GetMonitorInfoW(monitor, &info) ? info.rcMonitor : all_monitors_bounds();
  if (area.right <= area.left || area.bottom <= area.top) {
    throw std::runtime_error("the screen is not available: the system reports no monitor");
  }
  return {area.left, area.top, area.right - area.left, area.bottom - area.top};
}

image::Image capture_screen(const ScreenRect& rect) {
  if (rect.width < 1 || rect.height < 1) throw std::invalid_argument("capture: empty rectangle");
  // Only the part on the virtual screen is copied: the rest stays black, as GDI leaves it undefined.
  const RECT desktop = all_monitors_bounds();
  // 64-bit sums: a rectangle far off the desktop must not overflow (long is 32-bit on Windows).
  const std::int64_t left = rect.left, top = rect.top, right = left + rect.width, bottom = top + rect.height;
  const std::int64_t x0 = std::max<std::int64_t>(left, desktop.left);
  const std::int64_t y0 = std::max<std::int64_t>(top, desktop.top);
  const std::int64_t x1 = std::min<std::int64_t>(right, desktop.right);
  const std::int64_t y1 = std::min<std::int64_t>(bottom, desktop.bottom);
  const bool covered = x0 == left && y0 == top && x1 == right && y1 == bottom;
  image::Image out =
      covered ? image::Image::uninitialized(rect.width, rect.height) : image::Image(rect.width, rect.height);
  if (x1 <= x0 || y1 <= y0) return out;
  const int width = static_cast<int>(x1 - x0), height = static_cast<int>(y1 - y0);

  CaptureDevice device;
  device.screen = GetDC(nullptr);
  if (!device.screen) capture_failed("GetDC");
  device.memory = CreateCompatibleDC(device.screen);
  if (!device.memory) capture_failed("CreateCompatibleDC");
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;  // rows top to bottom
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  device.bitmap = CreateDIBSection(device.screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!device.bitmap || !bits) capture_failed("CreateDIBSection");
  device.previous = SelectObject(device.memory, device.bitmap);
  // CAPTUREBLT includes layered (translucent) windows, as the user sees them.
  if (!BitBlt(device.memory, 0, 0, width, height, device.screen, static_cast<int>(x0), static_cast<int>(y0),
              SRCCOPY | CAPTUREBLT)) {
    capture_failed("BitBlt");
  }
  GdiFlush();  // the DIB's bits are complete only once GDI's batch has run

  // 32-bit DIB pixels are blue, green, red and an unused byte.
  const auto* source = static_cast<const std::uint8_t*>(bits);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = source + static_cast<std::size_t>(y) * width * 4;
    std::uint8_t* dst = out.pixel(static_cast<int>(x0 - left), static_cast<int>(y0 - top) + y);
    for (int x = 0; x < width; ++x, p += 4, dst += 3) dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
  }
  return out;
}

void capture_screen_into(const ScreenRect& rect, image::Image& picture, int x, int y) {
  if (rect.width < 1 || rect.height < 1) throw std::invalid_argument("capture: empty rectangle");
  if (x < 0 || y < 0 || x + rect.width > picture.width() || y + rect.height > picture.height() || picture.channels() != 3)
    throw std::invalid_argument("capture: the rectangle does not fit the picture");
  const image::Image part = capture_screen(rect);
  for (int row = 0; row < rect.height; ++row) std::memcpy(picture.pixel(x, y + row), part.row(row), part.stride());
}

namespace {
// Windows has no change reports here yet (desktop duplication's dirty rectangles could give them).
class NoChangeReports : public ScreenChanges {
 public:
  std::optional<std::vector<ScreenRect>> take() override { return std::nullopt; }
};
}  // namespace

std::unique_ptr<ScreenChanges> watch_screen_changes() { return std::make_unique<NoChangeReports>(); }

}  // namespace velmora::platform
