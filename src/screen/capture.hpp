#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "image/video_encoder.hpp"

namespace velmora::screen {

// One frame of the primary monitor without the grid, scaled down to at most `width` pixels wide (0:
// unscaled) and encoded at `quality`, captured on the GUI executor. Throws when the capture fails.
boost::asio::awaitable<std::string> capture(int width, int quality);

namespace detail {
struct GuiFrameSource;
}

// The frames of one live screen (desktop::FrameSource), made on the GUI executor: the source is made
// there with the first frame and destroyed there once the last copy of this object is gone.
class LiveFrames {
 public:
  LiveFrames();
  // The next frame as capture() makes it, or nullopt when neither the screen nor the values changed
  // since the last one. Throws when the capture fails.
  boost::asio::awaitable<std::optional<std::string>> next(int width, int quality);

  // What a frame of a paced stream is to be: a JPEG at `quality` when `codec` is empty, else a frame of
  // that video codec at `kbps`, shown `duration_us` after the last one.
  struct Request {
    int width = 1280;
    std::optional<image::VideoCodec> codec;
    int quality = 55;
    int kbps = 1000;
    std::int64_t duration_us = 0;
    bool key = false;        // a key frame (video)
    bool refresh = false;    // when the screen did not change: a sharpening frame (a low quantizer, JPEG quality 90)
    bool unchanged = false;  // a frame even when the screen did not change
  };
  struct Frame {
    std::string data;
    bool key = true;  // always for JPEG
    bool changed = false;  // the screen changed since the last frame
    bool sharpened = false;  // a sharpening frame
    int width = 0, height = 0;
  };
  // The next frame of a paced stream, or nullopt when the screen did not change and `unchanged` is
  // false. A video frame after a new size or codec is a key frame. Throws when the capture or the
  // encoder fails.
  boost::asio::awaitable<std::optional<Frame>> next(const Request& request);

 private:
  std::shared_ptr<detail::GuiFrameSource> source_;
};

}  // namespace velmora::screen
