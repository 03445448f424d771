#pragma once
// A live screen paced by the client's acknowledgements: the frames in flight, what their
// acknowledgements tell of the link (delay, throughput) and the bitrate or quality that fits it.
// Plain bookkeeping on times given in seconds, without sockets or timers.
#include <cstddef>
#include <cstdint>
#include <deque>

namespace velmora::screen {

class Pacing {
 public:
  static constexpr int MOST_IN_FLIGHT = 2;
  static constexpr double HIGH_DELAY = 0.25;  // seconds: above it, one frame in flight
  static constexpr double ACK_TIMEOUT = 3.0;  // seconds without an acknowledgement: the client lost it

  // Frames sent and acknowledged. Acknowledging `seq` acknowledges every earlier frame too; one not in
  // flight (repeated, from before a reset, never sent) changes nothing.
  void sent(std::uint32_t seq, std::size_t bytes, double now);
  void acknowledged(std::uint32_t seq, double now);
  // Forgets the frames in flight (after a time-out, for a new start); the measurements stay.
  void reset();
  // A frame was due but the window was full: the link or its delay holds the frame rate back.
  void held(double now) { last_held_ = now; }

  // Whether one more frame may go now: fewer in flight than the window.
  bool may_send() const { return static_cast<int>(in_flight_.size()) < window(); }
  int window() const { return delay_ > HIGH_DELAY ? 1 : MOST_IN_FLIGHT; }
  int in_flight() const { return static_cast<int>(in_flight_.size()); }
  // True when the oldest frame in flight has waited ACK_TIMEOUT or longer.
  bool timed_out(double now) const;
  // The time at which the oldest frame in flight times out; 0 when none is in flight.
  double deadline() const;

  double delay() const { return delay_; }  // smoothed, send to acknowledgement; 0 before the first
  // Bytes per second acknowledged over about the last second.
  double throughput(double now) const;
  // What the link carried at best over the last few seconds, in bytes per second (0 before the second
  // acknowledgement): each acknowledgement's bytes over the time since the one before or since the
  // frame was sent, whichever is later; never more than the link carries.
  double capacity() const;
  // Frames and kilobits per second sent over about the last second.
  double sent_fps(double now) const;
  double sent_kbps(double now) const;

  // The next video bitrate (kbit/s) or JPEG quality, from `current` within [floor, cap]. Lowered when
  // the acknowledgements show a queue building on the link, or when the window holds frames back while
  // more is sent than the link carries (the bitrate then to 85 % of that); raised step by step while
  // neither shows. Called once per frame.
  int next_bitrate(int current, int floor, int cap, double now);
  int next_quality(int current, int floor, int cap, double now);

 private:
  enum class Trend { down, hold, up };
  Trend trend(double sent_kbps, double now);

  struct InFlight {
    std::uint32_t seq;
    std::size_t bytes;
    double sent;
  };
  struct Event {
    double time;
    std::size_t bytes;
  };
  std::deque<InFlight> in_flight_;
  std::deque<Event> sends_, acks_;  // of about the last second
  struct Sample {
    double time, delay;
  };
  std::deque<Sample> samples_;  // the delays of the last few seconds, for the link's own delay
  std::deque<Sample> rates_;    // bytes per second of the acknowledgements of the last few seconds
  double last_ack_ = -1e9;
  double delay_ = 0;
  bool queueing_ = false;         // the last acknowledgement came late for the link's own delay
  bool fresh_sample_ = false;     // an acknowledgement came since the last step down
  double last_change_ = -1e9, last_queueing_ = -1e9, last_held_ = -1e9;
};

}  // namespace velmora::screen
