#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>

namespace velmora::screen {

// One frame of the primary monitor without the grid, scaled down to at most `width` pixels wide (0:
// unscaled) and encoded at `quality`, captured on the GUI executor. Throws when the capture fails.
boost::asio::awaitable<std::string> capture(int width = 1280, int quality = 55);

}  // namespace velmora::screen
