#pragma once
// A connection's live screen: JPEG frames of the primary monitor, unchanged frames skipped, paced
// without a queue; or, for a client that asks, headered JPEG or video frames paced by its
// acknowledgements; and the direct mouse and keyboard input of the clients.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace velmora::screen {

// How the frames are encoded.
enum class Codec { jpeg, vp8, vp9 };

// The first of a client's `codecs` (texts in its order of preference) that the program encodes:
// "vp09", "vp8" or "jpeg"; other names are skipped, and none known gives jpeg. Throws
// std::invalid_argument for a value that is not an array.
Codec choose_codec(const Json& codecs);
// The codec as the client's decoder is configured with it: "vp09.00.10.08", "vp8" or "jpeg".
const char* codec_string(Codec codec);

// Frame rate, width and quality as a client asks for them, each held in its range; the codec and
// acknowledgements when it asks for them.
struct StreamValues {
  std::optional<double> fps;
  std::optional<int> width;
  std::optional<int> quality;
  std::optional<Codec> codec;
  std::optional<bool> ack;

  // Reads "fps", "width" and "quality" of a message; values that are absent, null, zero or empty are
  // left out, or take their defaults (4, 1280, 55) when `with_defaults`. Throws std::invalid_argument
  // for a value that is not a number. "codecs" and "ack" are read when present and not null.
  static StreamValues from_message(const Json& message, bool with_defaults);
};

double clamp_fps(double fps);        // 0.5..15
int clamp_width(double width);    // 320..2560
int clamp_quality(double quality);  // 20..90

class ScreenStream {
 public:
  using SendBytes = std::function<boost::asio::awaitable<void>(std::string_view frame)>;
  using SendText = std::function<boost::asio::awaitable<void>(const Json& message)>;

  ScreenStream(SendBytes send_bytes, SendText send_text, const StreamValues& values);
  ~ScreenStream();

  // Starts the frame loop on `loop` unless it runs.
  void start(boost::asio::any_io_executor loop);
  // Cancels the loop; the values stay for the next start. The loop may still be finishing its step.
  void stop();
  // Cancels the loop and returns once it has ended, so that nothing the loop uses is destroyed while a
  // capture, a send or a wait of it is still to complete.
  boost::asio::awaitable<void> stop_and_wait();
  // Replaces the values given; a running loop uses them from its next frame on. A client that asked
  // for a codec or acknowledgements, now or before, is told the format again before the next frame,
  // which is a key frame.
  void update(const StreamValues& values);
  // The client drew frame `seq` and every one before it.
  void acknowledge(std::uint32_t seq);
  // The client lost the picture: the next frame is a key frame or a complete JPEG.
  void want_key();

  double fps() const { return values_->fps; }
  int width() const { return values_->width; }
  int quality() const { return values_->quality; }
  bool running() const;

  struct Values {
    double fps = 4;
    int width = 1280;
    int quality = 55;
    bool asked = false;  // headered frames and the JSON messages about them
    Codec codec = Codec::jpeg;
    bool ack = false;
    bool format_due = false;  // "screen.format" goes before the next frame
    std::uint32_t seq = 0;    // of the last frame sent, over every loop of the stream
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  };
  struct Loop;

 private:
  SendBytes send_bytes_;
  SendText send_text_;
  std::shared_ptr<Values> values_ = std::make_shared<Values>();  // shared with every loop
  // The last loop's state: the loop owns it too, so its cancellation signal outlives every wait the
  // loop makes, whenever the stream goes.
  std::shared_ptr<Loop> loop_;
};

// Carries out one "input" message on the GUI executor; returns the short result text. Throws for a
// missing or unreadable coordinate, an unknown button or key.
boost::asio::awaitable<std::string> handle_input(const Json& message);

}  // namespace velmora::screen
