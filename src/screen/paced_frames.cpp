// The frame loop of a client that asked for a codec or acknowledgements: headered frames, at most a
// window of them unacknowledged, made only when one may go (a frame is never queued), a bitrate or
// quality that fits what the link carries, and nothing at all for a still screen once the client has
// its sharpened picture.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "screen/stream_loop.hpp"
#include "util/log.hpp"

namespace velmora::screen {

namespace asio = boost::asio;

namespace {
constexpr double STILL_AFTER = 0.5;      // seconds without a change before the sharpening frame
constexpr double RESEND_STILL = 2.0;     // seconds: a client that does not acknowledge gets the picture again
constexpr int KBPS_AT_720P = 1200;       // the bitrate cap at 1280 x 720, scaled by the pixel count
constexpr int LEAST_KBPS = 100;
constexpr int LEAST_QUALITY = 20;
constexpr std::size_t HEADER_SIZE = 20;

void put_be(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// magic 'V', flags (bit 0: key frame), header length, sequence number, capture time (microseconds),
// width, height: big-endian, then the payload.
std::string headered_frame(std::uint32_t seq, const LiveFrames::Frame& frame, std::uint64_t time_us) {
  std::string message;
  message.reserve(HEADER_SIZE + frame.data.size());
  message.push_back('V');
  message.push_back(frame.key ? 1 : 0);
  put_be(message, HEADER_SIZE, 2);
  put_be(message, seq, 4);
  put_be(message, time_us, 8);
  put_be(message, static_cast<std::uint64_t>(frame.width), 2);
  put_be(message, static_cast<std::uint64_t>(frame.height), 2);
  message += frame.data;
  return message;
}

int kbps_cap(int width, int height) {
  return std::max(LEAST_KBPS, static_cast<int>(static_cast<double>(KBPS_AT_720P) * width * height / (1280.0 * 720.0)));
}

std::optional<image::VideoCodec> video_codec(Codec codec) {
  if (codec == Codec::vp9) return image::VideoCodec::vp9;
  if (codec == Codec::vp8) return image::VideoCodec::vp8;
  return std::nullopt;
}
// Made outside the coroutines: GCC 12 miscompiles initializer lists inside one.
Json format_message(const ScreenStream::Values& values) {
  return Json{{"type", "screen.format"}, {"codec", codec_string(values.codec)}, {"ack", values.ack}};
}

Json stats_message(const Pacing& pacing, double now, int quality) {
  return Json{{"type", "screen.stats"},
              {"fps", std::round(pacing.sent_fps(now) * 10) / 10},
              {"kbps", std::round(pacing.sent_kbps(now))},
              {"delay_ms", std::round(pacing.delay() * 1000)},
              {"quality", quality}};
}
}  // namespace

double stream_seconds(const ScreenStream::Values& values) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - values.began).count();
}

void ScreenStream::Loop::rouse() {
  roused = true;
  wake.cancel();
}

asio::awaitable<void> ScreenStream::Loop::sleep(double seconds) {
  if (!roused && seconds > 0) {
    wake.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
    boost::system::error_code ignored;  // roused, or stopped: the caller looks at `running`
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  roused = false;
}

asio::awaitable<void> run_paced_frames(std::shared_ptr<ScreenStream::Loop> loop,
                                       std::shared_ptr<ScreenStream::Values> values, LiveFrames& frames,
                                       const ScreenStream::SendBytes& send_bytes,
                                       const ScreenStream::SendText& send_text) {
  Pacing& pacing = loop->pacing;
  const bool& running = loop->running;
  int kbps = kbps_cap(values->width, values->width * 9 / 16), cap = kbps;
  int quality = values->quality;
  bool sharp = false;  // the client has the sharpened picture of the screen as it is
  double last_try = -1e9, last_change = 0, last_sent = -1e9, last_stats = 0;
  bool sent_since_stats = false;
  while (running && values->asked) {
    if (values->format_due) {
      values->format_due = false;
      loop->key_wanted = true;
      pacing.reset();
      const Json format = format_message(*values);
      co_await send_text(format);
      continue;
    }
    const double now = stream_seconds(*values);
    if (pacing.timed_out(now)) {
      // No acknowledgement for a long while: the client lost the frames, or never drew them.
      pacing.reset();
      loop->key_wanted = true;
    }
    const double next_try = last_try + 1.0 / values->fps;
    if (!pacing.may_send()) {
      if (now >= next_try) pacing.held(now);
      co_await loop->sleep(pacing.deadline() - now);
      continue;
    }
    if (now < next_try) {
      co_await loop->sleep(next_try - now);
      continue;
    }
    last_try = now;
    if (values->ack && sent_since_stats && now - last_stats >= 1.0) {
      const Json stats = stats_message(pacing, now, values->codec != Codec::jpeg ? kbps : quality);
      co_await send_text(stats);
      last_stats = now;
      sent_since_stats = false;
      if (!running) break;
    }

    LiveFrames::Request request;
    request.width = values->width;
    request.codec = video_codec(values->codec);
    if (values->ack) {
      kbps = pacing.next_bitrate(kbps, LEAST_KBPS, cap, now);
      quality = pacing.next_quality(quality, std::min(LEAST_QUALITY, values->quality), values->quality, now);
    } else {
      kbps = cap;
      quality = values->quality;
    }
    request.kbps = kbps;
    request.quality = quality;
    // A frame's share of the bitrate is that of one frame at the rate asked for: frames dropped at the
    // source leave the next no bigger, so a link that holds the frame rate back gets fewer bytes.
    request.duration_us = static_cast<std::int64_t>(1e6 / values->fps);
    request.key = loop->key_wanted;
    request.refresh = !sharp && now - last_change >= STILL_AFTER;
    request.unchanged = request.key || request.refresh || (!values->ack && now - last_sent >= RESEND_STILL);
    loop->key_wanted = false;  // a request that comes meanwhile is for the frame after this one
    std::optional<LiveFrames::Frame> frame;
    bool failed = false;
    try {
      frame = co_await frames.next(request);
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::operation_aborted) throw;
      failed = true;
      log::warning("velmora.screen", std::string("frame failed: ") + e.what());
    } catch (const std::exception& e) {
      failed = true;
      log::warning("velmora.screen", std::string("frame failed: ") + e.what());
    }
    if (!running) break;
    if (failed) {
      // The next frame starts the picture afresh, after a pause.
      loop->key_wanted = true;
      co_await loop->sleep(1.0);
      continue;
    }
    if (!frame) continue;
    if (frame->changed) last_change = now;
    sharp = frame->sharpened;
    cap = kbps_cap(frame->width, frame->height);
    const std::uint32_t seq = ++values->seq;
    const double sent_at = stream_seconds(*values);
    pacing.sent(seq, frame->data.size(), sent_at);
    co_await send_bytes(headered_frame(seq, *frame, static_cast<std::uint64_t>(now * 1e6)));
    // Without acknowledgements a frame counts as drawn once written.
    if (!values->ack) pacing.acknowledged(seq, stream_seconds(*values));
    last_sent = now;
    sent_since_stats = true;
  }
}

}  // namespace velmora::screen
