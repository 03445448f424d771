#include "desktop/frames.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "desktop/screen.hpp"
#include "image/resize.hpp"

namespace velmora::desktop {
namespace {

using platform::ScreenRect;

// Beyond this many rectangles one capture of their bounding box costs less than a capture each.
constexpr std::size_t MOST_PARTS = 16;

bool same_rect(const ScreenRect& a, const ScreenRect& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// The changed rectangles inside the monitor, in the monitor picture's coordinates.
std::vector<ScreenRect> parts_on(const ScreenRect& monitor, const std::vector<ScreenRect>& changed) {
  std::vector<ScreenRect> parts;
  for (const ScreenRect& rect : changed) {
    const int left = std::max(rect.left, monitor.left), top = std::max(rect.top, monitor.top);
    const int right = std::min(rect.left + rect.width, monitor.left + monitor.width);
    const int bottom = std::min(rect.top + rect.height, monitor.top + monitor.height);
    if (left < right && top < bottom) parts.push_back({left - monitor.left, top - monitor.top, right - left, bottom - top});
  }
  if (parts.size() <= MOST_PARTS) return parts;
  ScreenRect box = parts.front();
  int right = box.left + box.width, bottom = box.top + box.height;
  for (const ScreenRect& part : parts) {
    box.left = std::min(box.left, part.left), box.top = std::min(box.top, part.top);
    right = std::max(right, part.left + part.width), bottom = std::max(bottom, part.top + part.height);
  }
  return {{box.left, box.top, right - box.left, bottom - box.top}};
}

// The rows the parts cover, as ordered, disjoint [top, bottom) bands.
std::vector<std::pair<int, int>> row_bands(const std::vector<ScreenRect>& parts) {
  std::vector<std::pair<int, int>> bands;
  for (const ScreenRect& part : parts) bands.emplace_back(part.top, part.top + part.height);
  std::sort(bands.begin(), bands.end());
  std::vector<std::pair<int, int>> merged;
  for (const auto& band : bands) {
    if (!merged.empty() && band.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, band.second);
    } else {
      merged.push_back(band);
    }
  }
  return merged;
}

}  // namespace

FrameSource::FrameSource(std::unique_ptr<platform::ScreenChanges> changes, CaptureInto capture)
    : changes_(std::move(changes)), capture_(std::move(capture)) {}

std::optional<std::string> FrameSource::next(int max_width, int quality) {
  if (!capture(max_width) && quality == quality_ && !jpeg_whole_) return std::nullopt;
  return jpeg(quality);
}

bool FrameSource::capture(int max_width) {
  // Asked before capturing, so that a change made during the capture shows in the next frame.
  const std::optional<std::vector<ScreenRect>> changed = changes_->take();
  const ScreenRect monitor = platform::primary_monitor();
  const bool whole = !kept_ || !changed || !same_rect(monitor, monitor_) || max_width != max_width_;
  std::vector<ScreenRect> parts;
  if (!whole) {
    parts = parts_on(monitor, *changed);
    if (parts.empty()) return false;
  }
  kept_ = false;  // until the capture is done: one that throws leaves the pictures half new
  const bool jpeg_whole = jpeg_whole_ || whole;
  jpeg_whole_ = true;
  if (whole) {
    capture_whole(monitor, max_width);
    jpeg_rows_.clear();
  } else {
    std::vector<image::RowSpan> rows = capture_parts(parts);
    jpeg_rows_.insert(jpeg_rows_.end(), rows.begin(), rows.end());
  }
  monitor_ = monitor;
  max_width_ = max_width;
  kept_ = true;
  jpeg_whole_ = jpeg_whole;
  return true;
}

std::string FrameSource::jpeg(int quality) {
  const bool whole = jpeg_whole_;
  // Until the frame is made: a frame that failed to encode was never sent, so the next one is whole.
  jpeg_whole_ = true;
  std::string frame = whole ? jpeg_.encode(picture(), quality) : jpeg_.encode(picture(), quality, jpeg_rows_);
  quality_ = quality;
  jpeg_rows_.clear();
  jpeg_whole_ = false;
  return frame;
}

void FrameSource::capture_whole(const ScreenRect& monitor, int max_width) {
  full_ = image::Image::uninitialized(monitor.width, monitor.height);
  capture_(monitor, full_, 0, 0);
  const Scaling scaling = scaling_for(monitor.width, monitor.height, max_width);
  scaled_ = scaling.width != monitor.width ? image::resize_lanczos(full_, scaling.width, scaling.height) : image::Image();
}

std::vector<image::RowSpan> FrameSource::capture_parts(const std::vector<ScreenRect>& parts) {
  for (const ScreenRect& part : parts) {
    capture_({monitor_.left + part.left, monitor_.top + part.top, part.width, part.height}, full_, part.left, part.top);
  }
  std::vector<image::RowSpan> changed_rows;
  for (const auto& [top, bottom] : row_bands(parts)) {
    if (scaled_.empty()) {
      changed_rows.push_back({top, bottom});
    } else {
      const auto [first, last] = image::resize_lanczos_rows(full_, scaled_, top, bottom);
      changed_rows.push_back({first, last});
    }
  }
  return changed_rows;
}

}  // namespace velmora::desktop
