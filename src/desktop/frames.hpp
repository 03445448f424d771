#pragma once
// The frames of a live screen, made with no more work than the desktop's changes need.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "image/jpeg_rows.hpp"
#include "platform/screen.hpp"

namespace velmora::desktop {

// Keeps the last full-size capture of the primary monitor and its scaled picture. Each frame captures
// only the rectangles that the change watcher reports into the kept capture, scales again only the
// output rows they reach and encodes again only the JPEG's MCU rows those reach: the same bytes as
// screenshot_jpeg(max_width, quality, false) of the same screen. Made, used and destroyed on one thread (the GUI executor's, whose
// X connection the watcher uses).
class FrameSource {
 public:
  // Captures `rect` of the desktop into `picture` at (x, y), as platform::capture_screen_into does.
  using CaptureInto = std::function<void(const platform::ScreenRect& rect, image::Image& picture, int x, int y)>;

  explicit FrameSource(std::unique_ptr<platform::ScreenChanges> changes = platform::watch_screen_changes(),
                       CaptureInto capture = platform::capture_screen_into);

  // The primary monitor scaled down to at most `max_width` (0: unscaled) as a JPEG at `quality`, or
  // nullopt when nothing changed since the last frame and the settings are the same. The whole monitor
  // is captured for the first frame, a new width, a new monitor size, after a failed capture and
  // whenever the watcher cannot tell what changed. Throws when the capture fails.
  std::optional<std::string> next(int max_width, int quality);

  // The same in two steps, for frames that are not always JPEGs: `capture` brings the kept picture up
  // to date and returns whether it changed since the last capture; `picture` is that picture (scaled);
  // `jpeg` encodes it, again only the rows that changed since the last JPEG where it can.
  bool capture(int max_width);
  const image::Image& picture() const { return scaled_.empty() ? full_ : scaled_; }
  std::string jpeg(int quality);

 private:
  void capture_whole(const platform::ScreenRect& monitor, int max_width);
  // Returns the rows of the frame's picture that changed.
  std::vector<image::RowSpan> capture_parts(const std::vector<platform::ScreenRect>& parts);

  std::unique_ptr<platform::ScreenChanges> changes_;
  CaptureInto capture_;
  bool kept_ = false;  // the pictures below show the screen as of the last frame
  platform::ScreenRect monitor_;
  int max_width_ = 0, quality_ = 0;
  // The rows changed since the last JPEG; `jpeg_whole_` when it must be encoded whole.
  std::vector<image::RowSpan> jpeg_rows_;
  bool jpeg_whole_ = true;
  image::Image full_;
  image::Image scaled_;  // empty when the frame is the full-size capture itself
  image::JpegRows jpeg_;
};

}  // namespace velmora::desktop
