#include "screen/capture.hpp"

#include "tools/base/executor.hpp"
#include "tools/desktop/screen.hpp"

namespace velmora::screen {

boost::asio::awaitable<std::string> capture(int width, int quality) {
  auto job = [width, quality] { return tools::screenshot_jpeg(width, quality, false).jpeg; };
  std::string jpeg = co_await tools::run_on(tools::gui_executor(), std::move(job));
  co_return jpeg;
}

}  // namespace velmora::screen
