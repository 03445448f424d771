#include "screen/capture.hpp"

#include <functional>

#include "desktop/frames.hpp"
#include "desktop/screen.hpp"
#include "image/image.hpp"
#include "runtime/executor.hpp"

namespace velmora::screen {

namespace detail {
struct GuiFrameSource {
  std::unique_ptr<desktop::FrameSource> source;  // made by the first frame's job
};
}  // namespace detail

namespace {

std::size_t live_frame_sources = 0;  // on the GUI executor's thread only

// Once the last live screen is gone, the pictures of megabytes the thread kept for the next frames go.
void release_frame_source(detail::GuiFrameSource* gui) {
  const bool had_source = gui->source != nullptr;
  delete gui;
  if (had_source && --live_frame_sources == 0) image::release_pooled_buffers();
}

// Built outside the coroutine: GCC 12 miscompiles lambdas with init-captures inside one.
std::function<std::optional<std::string>()> frame_job(std::shared_ptr<detail::GuiFrameSource> gui, int width, int quality) {
  return [gui = std::move(gui), width, quality] {
    if (!gui->source) {
      gui->source = std::make_unique<desktop::FrameSource>();
      ++live_frame_sources;
    }
    return gui->source->next(width, quality);
  };
}

}  // namespace

boost::asio::awaitable<std::string> capture(int width, int quality) {
  auto job = [width, quality] { return desktop::screenshot_jpeg(width, quality, false).jpeg; };
  std::string jpeg = co_await run_on(gui_executor(), std::move(job));
  co_return jpeg;
}

LiveFrames::LiveFrames()
    : source_(new detail::GuiFrameSource,
              [](detail::GuiFrameSource* gui) { gui_executor().post([gui] { release_frame_source(gui); }); }) {}

boost::asio::awaitable<std::optional<std::string>> LiveFrames::next(int width, int quality) {
  std::function<std::optional<std::string>()> job = frame_job(source_, width, quality);
  std::optional<std::string> frame = co_await run_on(gui_executor(), std::move(job));
  co_return frame;
}

}  // namespace velmora::screen
