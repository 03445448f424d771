#pragma once
// A connection's live screen: JPEG frames of the primary monitor, unchanged frames skipped, paced
// without a queue; and the direct mouse and keyboard input of the clients.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace velmora::screen {

// Frame rate, width and quality as a client asks for them, each held in its range.
struct StreamValues {
  std::optional<double> fps;
  std::optional<int> width;
  std::optional<int> quality;

  // Reads "fps", "width" and "quality" of a message; values that are absent, null, zero or empty are
  // left out, or take their defaults (4, 1280, 55) when `with_defaults`. Throws std::invalid_argument
  // for a value that is not a number.
  static StreamValues from_message(const Json& message, bool with_defaults);
};

double clamp_fps(double fps);        // 0.5..15
int clamp_width(double width);    // 320..2560
int clamp_quality(double quality);  // 20..90

class ScreenStream {
 public:
  using SendBytes = std::function<boost::asio::awaitable<void>(std::string_view frame)>;

  ScreenStream(SendBytes send_bytes, const StreamValues& values);
  ~ScreenStream();

  // Starts the frame loop on `loop` unless it runs.
  void start(boost::asio::any_io_executor loop);
  // Cancels the loop; the values stay for the next start.
  void stop();
  // Replaces the values given; a running loop uses them from its next frame on.
  void update(const StreamValues& values);

  double fps() const { return fps_; }
  int width() const { return width_; }
  int quality() const { return quality_; }
  bool running() const { return running_ && *running_; }

 private:
  boost::asio::awaitable<void> frame_loop(std::shared_ptr<bool> running);

  SendBytes send_bytes_;
  double fps_ = 4;
  int width_ = 1280;
  int quality_ = 55;
  std::shared_ptr<bool> running_;  // shared with the loop, which outlives a stop until it resumes
  std::unique_ptr<boost::asio::cancellation_signal> cancel_;
};

// Carries out one "input" message on the GUI executor; returns the short result text. Throws for a
// missing or unreadable coordinate, an unknown button or key.
boost::asio::awaitable<std::string> handle_input(const Json& message);

}  // namespace velmora::screen
