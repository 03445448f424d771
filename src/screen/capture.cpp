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
  std::unique_ptr<image::VideoEncoder> encoder;  // made by the first video frame's job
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

void make_source(detail::GuiFrameSource& gui) {
  if (gui.source) return;
  gui.source = std::make_unique<desktop::FrameSource>();
  ++live_frame_sources;
}

// Built outside the coroutine: GCC 12 miscompiles lambdas with init-captures inside one.
std::function<std::optional<std::string>()> frame_job(std::shared_ptr<detail::GuiFrameSource> gui, int width, int quality) {
  return [gui = std::move(gui), width, quality] {
    make_source(*gui);
    return gui->source->next(width, quality);
  };
}

constexpr int REFRESH_QUALITY = 90;

std::optional<LiveFrames::Frame> paced_frame(detail::GuiFrameSource& gui, const LiveFrames::Request& request) {
  make_source(gui);
  const bool changed = gui.source->capture(request.width);
  if (!changed && !request.unchanged) return std::nullopt;
  const image::Image& picture = gui.source->picture();
  LiveFrames::Frame frame;
  frame.changed = changed;
  frame.width = picture.width();
  frame.height = picture.height();
  frame.sharpened = request.refresh && !changed;
  if (!request.codec) {
    frame.data = gui.source->jpeg(frame.sharpened ? REFRESH_QUALITY : request.quality);
    return frame;
  }
  std::unique_ptr<image::VideoEncoder>& encoder = gui.encoder;
  bool key = request.key;
  if (!encoder || encoder->codec() != *request.codec || encoder->width() != picture.width() ||
      encoder->height() != picture.height()) {
    encoder.reset();  // one encoder's memory at a time
    encoder = std::make_unique<image::VideoEncoder>(*request.codec, picture.width(), picture.height(), request.kbps);
    key = true;
  }
  encoder->set_bitrate(request.kbps);
  // A key frame is coded at the ordinary quantizers; the sharpening comes after it.
  frame.sharpened = frame.sharpened && !key;
  image::VideoFrame video = encoder->encode(picture, request.duration_us, key, frame.sharpened);
  frame.data = std::move(video.data);
  frame.key = video.key;
  return frame;
}

std::function<std::optional<LiveFrames::Frame>()> paced_job(std::shared_ptr<detail::GuiFrameSource> gui,
                                                             LiveFrames::Request request) {
  return [gui = std::move(gui), request] {
    try {
      return paced_frame(*gui, request);
    } catch (...) {
      gui->encoder.reset();  // a failed encoder starts again with a key frame
      throw;
    }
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

boost::asio::awaitable<std::optional<LiveFrames::Frame>> LiveFrames::next(const Request& request) {
  std::function<std::optional<Frame>()> job = paced_job(source_, request);
  std::optional<Frame> frame = co_await run_on(gui_executor(), std::move(job));
  co_return frame;
}

}  // namespace velmora::screen
