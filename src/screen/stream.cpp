#include "screen/stream.hpp"

#include <openssl/evp.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "config/config.hpp"
#include "screen/capture.hpp"
#include "screen/stream_loop.hpp"
#include "util/async_event.hpp"
#include "util/failure.hpp"
#include "util/log.hpp"

namespace velmora::screen {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {
constexpr double RESEND_AFTER = 2.0;  // seconds: a still screen still gets a frame this often

std::string md5(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

asio::awaitable<void> sleep_seconds(double seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  co_await timer.async_wait(asio::use_awaitable);
}

// A number of a message: numbers as they are, texts that hold one; nullopt for absent, null, zero or
// empty values. Throws for anything else.
std::optional<double> number_field(const Json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !json::truthy(*it)) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    std::size_t used = 0;
    double value = 0;
    try {
      value = std::stod(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    while (used < text.size() && std::isspace(static_cast<unsigned char>(text[used]))) ++used;
    if (used == text.size() && std::isfinite(value)) return value;
  }
  throw std::invalid_argument(std::string("invalid value for ") + key + ": " + json::compact(*it));
}
}  // namespace

Codec choose_codec(const Json& codecs) {
  if (!codecs.is_array()) throw std::invalid_argument("invalid value for codecs: " + json::compact(codecs));
  for (const Json& name : codecs) {
    if (!name.is_string()) continue;
    const std::string& text = name.get_ref<const std::string&>();
    if (text == "vp09") return Codec::vp9;
    if (text == "vp8") return Codec::vp8;
    if (text == "jpeg") return Codec::jpeg;
  }
  return Codec::jpeg;
}

const char* codec_string(Codec codec) {
  switch (codec) {
    case Codec::vp9:
      return "vp09.00.10.08";
    case Codec::vp8:
      return "vp8";
    case Codec::jpeg:
      break;
  }
  return "jpeg";
}

double clamp_fps(double fps) { return std::clamp(fps, 0.5, 15.0); }
// Clamped as doubles: a client's 1e300 has no integer to be converted to.
int clamp_width(double width) { return static_cast<int>(std::clamp(width, 320.0, 2560.0)); }
int clamp_quality(double quality) { return static_cast<int>(std::clamp(quality, 20.0, 90.0)); }

StreamValues StreamValues::from_message(const Json& message, bool with_defaults) {
  StreamValues values;
  values.fps = number_field(message, "fps");
  if (auto width = number_field(message, "width")) values.width = clamp_width(*width);
  if (auto quality = number_field(message, "quality"))
    values.quality = clamp_quality(*quality);
  if (values.fps) values.fps = clamp_fps(*values.fps);
  if (with_defaults) {
    // A new stream clamps what it was given, zero included (0 frames per second gives 0.5).
    auto given = [&](const char* key) { return message.contains(key) && message[key].is_number(); };
    if (!values.fps) values.fps = given("fps") ? clamp_fps(message["fps"].get<double>()) : 4.0;
    if (!values.width) values.width = given("width") ? clamp_width(message["width"].get<double>()) : 1280;
    if (!values.quality) values.quality = given("quality") ? clamp_quality(message["quality"].get<double>()) : 55;
  }
  auto present = [&](const char* key) { return message.contains(key) && !message[key].is_null(); };
  if (present("codecs")) values.codec = choose_codec(message["codecs"]);
  if (present("ack")) values.ack = json::truthy(message["ack"]);
  return values;
}

namespace {

asio::awaitable<void> run_frame_loop(std::shared_ptr<ScreenStream::Loop> loop,
                                     std::shared_ptr<ScreenStream::Values> values, ScreenStream::SendBytes send,
                                     ScreenStream::SendText send_text) {
  // Everything the loop touches is its own or shared with it: the stream may go at any moment.
  LiveFrames frames;
  std::string last_frame, last_digest;
  std::optional<Clock::time_point> last_sent;
  const bool& running = loop->running;
  try {
    while (running) {
      if (values->asked) {
        co_await run_paced_frames(loop, values, frames, send, send_text);
        continue;
      }
      Clock::time_point t0 = Clock::now();
      std::optional<std::string> frame;
      bool captured = true;
      try {
        frame = co_await frames.next(values->width, values->quality);
      } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
        captured = false;
        log::warning("velmora.screen", std::string("capture failed: ") + e.what());
      } catch (const std::exception& e) {
        captured = false;
        log::warning("velmora.screen", std::string("capture failed: ") + e.what());
      }
      if (!running) break;
      if (!captured) {
        co_await sleep_seconds(1.0);
        continue;
      }
      // A new picture goes out unless it equals the last frame sent; a still screen gets the last frame
      // again now and then.
      bool fresh = false;
      if (frame) {
        std::string digest = md5(*frame);
        fresh = digest != last_digest;
        if (fresh) {
          last_frame = std::move(*frame);
          last_digest = std::move(digest);
        }
      }
      const bool due = !last_sent || std::chrono::duration<double>(t0 - *last_sent).count() > RESEND_AFTER;
      if (fresh || (due && !last_digest.empty())) {
        co_await send(last_frame);
        last_sent = t0;
      }
      if (!running) break;
      double wait = 1.0 / values->fps - seconds_since(t0);
      if (wait > 0) co_await sleep_seconds(wait);
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted && running)
      log::info("velmora.screen", std::string("screen stream ended: ") + e.what());
  } catch (const std::exception& e) {
    if (running) log::info("velmora.screen", std::string("screen stream ended: ") + e.what());
  }
  loop->running = false;
}

}  // namespace

ScreenStream::ScreenStream(SendBytes send_bytes, SendText send_text, const StreamValues& values)
    : send_bytes_(std::move(send_bytes)), send_text_(std::move(send_text)) {
  update(values);
}

ScreenStream::~ScreenStream() { stop(); }

void ScreenStream::update(const StreamValues& values) {
  if (values.fps) values_->fps = clamp_fps(*values.fps);
  if (values.width) values_->width = clamp_width(*values.width);
  if (values.quality) values_->quality = clamp_quality(*values.quality);
  if (values.codec) values_->codec = *values.codec;
  if (values.ack) values_->ack = *values.ack;
  // Video is always paced by acknowledgement.
  if (values_->codec != Codec::jpeg) values_->ack = true;
  values_->asked = values_->asked || values.codec || values.ack;
  if (values_->asked) values_->format_due = true;
  if (loop_) loop_->rouse();
}

void ScreenStream::acknowledge(std::uint32_t seq) {
  if (!running()) return;
  loop_->pacing.acknowledged(seq, stream_seconds(*values_));
  loop_->rouse();
}

void ScreenStream::want_key() {
  if (!running()) return;
  loop_->key_wanted = true;
  loop_->rouse();
}

bool ScreenStream::running() const { return loop_ && loop_->running; }

void ScreenStream::start(asio::any_io_executor executor) {
  if (running()) return;
  auto loop = std::make_shared<Loop>(executor);
  loop_ = loop;
  // The completion handler keeps the state, and with it the signal its slot lives in, to the very end.
  asio::co_spawn(executor, run_frame_loop(loop, values_, send_bytes_, send_text_),
                 asio::bind_cancellation_slot(loop->cancel.slot(), [loop](std::exception_ptr) { loop->ended.set(); }));
}

void ScreenStream::stop() {
  if (!loop_) return;
  loop_->running = false;
  loop_->cancel.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> ScreenStream::stop_and_wait() {
  stop();
  if (std::shared_ptr<Loop> loop = loop_) co_await loop->ended.wait();
}

}  // namespace velmora::screen
