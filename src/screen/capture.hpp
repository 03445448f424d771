#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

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

 private:
  std::shared_ptr<detail::GuiFrameSource> source_;
};

}  // namespace velmora::screen
