#pragma once
// The state one run of a screen stream's frame loop shares with the stream, and the loop of a client
// that asked for a codec or acknowledgements.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "screen/capture.hpp"
#include "screen/pacing.hpp"
#include "screen/stream.hpp"
#include "util/async_event.hpp"

namespace velmora::screen {

struct ScreenStream::Loop {
  explicit Loop(boost::asio::any_io_executor executor) : ended(executor), wake(executor) {}
  bool running = true;  // false once stopped: the loop then sends nothing more
  boost::asio::cancellation_signal cancel;
  AsyncEvent ended;  // set by the loop's completion, after its last wait

  // What the client's acknowledgements and requests tell a paced loop.
  Pacing pacing;
  bool key_wanted = true;
  // Wakes a paced loop's wait early: an acknowledgement may open the window.
  void rouse();
  // Waits `seconds`, or less once roused (also when roused before the wait).
  boost::asio::awaitable<void> sleep(double seconds);

 private:
  boost::asio::steady_timer wake;
  bool roused = false;
};

// Seconds since the stream began: the pacing's clock and, in microseconds, the frames' time stamps.
double stream_seconds(const ScreenStream::Values& values);

// Sends headered frames, paced by the client's acknowledgements (or by their writing, for a client
// that does not acknowledge), while the loop runs and the client asks for them.
boost::asio::awaitable<void> run_paced_frames(std::shared_ptr<ScreenStream::Loop> loop,
                                              std::shared_ptr<ScreenStream::Values> values, LiveFrames& frames,
                                              const ScreenStream::SendBytes& send_bytes,
                                              const ScreenStream::SendText& send_text);

}  // namespace velmora::screen
