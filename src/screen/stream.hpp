#pragma once
// A connection's live screen: JPEG frames of the primary monitor, unchanged frames skipped, paced
// without a queue; and the direct mouse and keyboard input of the clients.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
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
  // Cancels the loop; the values stay for the next start. The loop may still be finishing its step.
  void stop();
  // Cancels the loop and returns once it has ended, so that nothing the loop uses is destroyed while a
  // capture, a send or a wait of it is still to complete.
  boost::asio::awaitable<void> stop_and_wait();
  // Replaces the values given; a running loop uses them from its next frame on.
  void update(const StreamValues& values);

  double fps() const { return values_->fps; }
  int width() const { return values_->width; }
  int quality() const { return values_->quality; }
  bool running() const;

  struct Values {
    double fps = 4;
    int width = 1280;
    int quality = 55;
  };
  struct Loop;

 private:
  SendBytes send_bytes_;
  std::shared_ptr<Values> values_ = std::make_shared<Values>();  // shared with every loop
  // The last loop's state: the loop owns it too, so its cancellation signal outlives every wait the
  // loop makes, whenever the stream goes.
  std::shared_ptr<Loop> loop_;
};

// Carries out one "input" message on the GUI executor; returns the short result text. Throws for a
// missing or unreadable coordinate, an unknown button or key.
boost::asio::awaitable<std::string> handle_input(const Json& message);

}  // namespace velmora::screen
