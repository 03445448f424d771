#include "screen/capture.hpp"

#include "desktop/screen.hpp"
#include "runtime/executor.hpp"

namespace velmora::screen {

boost::asio::awaitable<std::string> capture(int width, int quality) {
  auto job = [width, quality] { return desktop::screenshot_jpeg(width, quality, false).jpeg; };
  std::string jpeg = co_await run_on(gui_executor(), std::move(job));
  co_return jpeg;
}

}  // namespace velmora::screen
