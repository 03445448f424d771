// Screen capture: XShm into a shared segment kept per thread, XGetImage where shared memory is refused.
#include "platform/screen.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/x11/display.hpp"

namespace velmora::platform {
namespace {

using x11::display;
using x11::ErrorTrap;

// One shared-memory segment per thread, as large as the largest capture so far, so that captures of
// any part of the screen reuse it; the image describing a capture is made for each size.
class SharedImage {
 public:
  ~SharedImage() { release(); }

  // The image for a w x h capture, or nullptr when shared memory cannot be used here.
  XImage* get(Display* dpy, int width, int height) {
    if (unusable_) return nullptr;
    if (image_ && image_->width == width && image_->height == height) return image_;
    if (image_) forget_image();
    if (!dpy_ && !XShmQueryExtension(dpy)) {
      unusable_ = true;
      return nullptr;
    }
    const int screen = DefaultScreen(dpy);
    image_ = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                             ZPixmap, nullptr, &info_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image_) return nullptr;
    const std::size_t size = static_cast<std::size_t>(image_->bytes_per_line) * height;
    if (size > capacity_ && !attach(dpy, size)) return fail();
    image_->data = info_.shmaddr;
    return image_;
  }

 private:
  // A fresh segment of `size` bytes attached on both sides, replacing the one held.
  bool attach(Display* dpy, std::size_t size) {
    detach();
    info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (info_.shmid < 0) return false;
    info_.shmaddr = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
      info_.shmaddr = nullptr;
      shmctl(info_.shmid, IPC_RMID, nullptr);
      info_.shmid = -1;
      return false;
    }
    info_.readOnly = False;
    ErrorTrap trap;
    XShmAttach(dpy, &info_);
    const bool attached = trap.sync() == 0;
    shmctl(info_.shmid, IPC_RMID, nullptr);  // freed once both sides have detached
    if (!attached) return false;  // e.g. a server on another machine
    dpy_ = dpy;
    capacity_ = size;
    return true;
  }

  XImage* fail() {
    unusable_ = true;
    release();
    return nullptr;
  }

  void forget_image() {
    image_->data = nullptr;  // the segment is not Xlib's to free
    XDestroyImage(image_);
    image_ = nullptr;
  }

  void detach() {
    if (dpy_) XShmDetach(dpy_, &info_);
    if (info_.shmaddr) shmdt(info_.shmaddr);
    dpy_ = nullptr;
    capacity_ = 0;
    info_ = {};
    info_.shmid = -1;
  }

  void release() {
    if (image_) forget_image();
    detach();
  }

  Display* dpy_ = nullptr;  // set while a segment is attached
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{0, -1, nullptr, False};
  std::size_t capacity_ = 0;
  bool unusable_ = false;
};

thread_local SharedImage shared_image;

int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++shift;
  return shift;
}

int mask_max(unsigned long mask) {
  mask >>= mask_shift(mask);
  return static_cast<int>(mask ? mask : 1);
}

// Copies the captured pixels into `out` at (dx, dy). 32-bit pixels in blue, green, red order with an
// unused fourth byte are the usual case; other visuals go through their colour masks.
void copy_pixels(const XImage* src, image::Image& out, int dx, int dy) {
  const bool bgrx = src->bits_per_pixel == 32 && src->byte_order == LSBFirst && src->red_mask == 0xff0000 &&
                    src->green_mask == 0xff00 && src->blue_mask == 0xff;
  for (int y = 0; y < src->height; ++y) {
    std::uint8_t* dst = out.pixel(dx, dy + y);
    if (bgrx) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(src->data + static_cast<std::size_t>(y) * src->bytes_per_line);
      for (int x = 0; x < src->width; ++x, p += 4, dst += 3) dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
      continue;
    }
    for (int x = 0; x < src->width; ++x, dst += 3) {
      const unsigned long pixel = XGetPixel(const_cast<XImage*>(src), x, y);
      auto channel = [pixel](unsigned long mask) {
        return static_cast<std::uint8_t>(((pixel & mask) >> mask_shift(mask)) * 255 / mask_max(mask));
      };
      dst[0] = channel(src->red_mask), dst[1] = channel(src->green_mask), dst[2] = channel(src->blue_mask);
    }
  }
}

}  // namespace

ScreenRect primary_monitor() {
  const ScreenRect root = x11::primary_on_root(display());
  return {0, 0, root.width, root.height};
}

image::Image capture_screen(const ScreenRect& rect) {
  if (rect.width < 1 || rect.height < 1) throw std::invalid_argument("capture: empty rectangle");
  image::Image out = image::Image::uninitialized(rect.width, rect.height);
  capture_screen_into(rect, out, 0, 0);
  return out;
}

void capture_screen_into(const ScreenRect& rect, image::Image& picture, int x, int y) {
  if (rect.width < 1 || rect.height < 1) throw std::invalid_argument("capture: empty rectangle");
  if (x < 0 || y < 0 || x + rect.width > picture.width() || y + rect.height > picture.height() || picture.channels() != 3)
    throw std::invalid_argument("capture: the rectangle does not fit the picture");
  Display* dpy = display();
  const int screen = DefaultScreen(dpy);
  const ScreenRect primary = x11::primary_on_root(dpy);
  // The requested rectangle on the root window, and the part of it that the root window covers.
  const long left = static_cast<long>(rect.left) + primary.left, top = static_cast<long>(rect.top) + primary.top;
  const long x0 = std::max(left, 0L), y0 = std::max(top, 0L);
  const long x1 = std::min(left + rect.width, static_cast<long>(DisplayWidth(dpy, screen)));
  const long y1 = std::min(top + rect.height, static_cast<long>(DisplayHeight(dpy, screen)));
  const bool covered = x0 == left && y0 == top && x1 == left + rect.width && y1 == top + rect.height;
  if (!covered) {
    for (int row = 0; row < rect.height; ++row) std::memset(picture.pixel(x, y + row), 0, static_cast<std::size_t>(rect.width) * 3);
  }
  if (x1 <= x0 || y1 <= y0) return;
  const int width = static_cast<int>(x1 - x0), height = static_cast<int>(y1 - y0);
  const int dx = x + static_cast<int>(x0 - left), dy = y + static_cast<int>(y0 - top);
  const Window root = RootWindow(dpy, screen);

  ErrorTrap trap;
  if (XImage* shared = shared_image.get(dpy, width, height)) {
    if (XShmGetImage(dpy, root, shared, static_cast<int>(x0), static_cast<int>(y0), AllPlanes) && trap.sync() == 0) {
      copy_pixels(shared, picture, dx, dy);
      return;
    }
  }
  XImage* plain = XGetImage(dpy, root, static_cast<int>(x0), static_cast<int>(y0), static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!plain) throw std::runtime_error("the screen cannot be captured (X error " + std::to_string(trap.sync()) + ")");
  copy_pixels(plain, picture, dx, dy);
  XDestroyImage(plain);
}

}  // namespace velmora::platform
