#include "screen/pacing.hpp"

#include <algorithm>

namespace velmora::screen {

namespace {
constexpr double RATE_WINDOW = 1.0;     // seconds the rates are measured over
constexpr double OWN_DELAY_WINDOW = 10.0;  // seconds the link's own delay is the least delay of
constexpr double STEP_EVERY = 0.5;      // seconds between two changes of bitrate or quality
constexpr double CLEAR_FOR = 1.0;       // seconds without a queue before a step up

template <class Events>
void drop_before(Events& events, double time) {
  while (!events.empty() && events.front().time < time) events.pop_front();
}

template <class Events>
std::size_t bytes_since(const Events& events, double time) {
  std::size_t bytes = 0;
  for (const auto& event : events)
    if (event.time >= time) bytes += event.bytes;
  return bytes;
}
}  // namespace

void Pacing::sent(std::uint32_t seq, std::size_t bytes, double now) {
  in_flight_.push_back({seq, bytes, now});
  sends_.push_back({now, bytes});
  drop_before(sends_, now - RATE_WINDOW);
}

void Pacing::acknowledged(std::uint32_t seq, double now) {
  if (in_flight_.empty() || seq < in_flight_.front().seq) return;
  std::size_t bytes = 0;
  double sent_at = 0;
  while (!in_flight_.empty() && in_flight_.front().seq <= seq) {
    bytes += in_flight_.front().bytes;
    sent_at = in_flight_.front().sent;
    in_flight_.pop_front();
  }
  acks_.push_back({now, bytes});
  drop_before(acks_, now - RATE_WINDOW);
  const double carried_over = now - std::max(last_ack_, sent_at);
  if (carried_over > 0) rates_.push_back({now, bytes / carried_over});
  while (rates_.front().time < now - OWN_DELAY_WINDOW) rates_.pop_front();
  last_ack_ = now;
  const double sample = now - sent_at;
  delay_ = samples_.empty() ? sample : 0.75 * delay_ + 0.25 * sample;
  samples_.push_back({now, sample});
  while (samples_.front().time < now - OWN_DELAY_WINDOW) samples_.pop_front();
  double own = sample;
  for (const Sample& s : samples_) own = std::min(own, s.delay);
  // A frame that waited noticeably longer than the link's own delay waited behind others in a queue.
  queueing_ = sample > 1.5 * own + 0.05;
  if (queueing_) last_queueing_ = now;
  fresh_sample_ = true;
}

void Pacing::reset() { in_flight_.clear(); }

bool Pacing::timed_out(double now) const { return !in_flight_.empty() && now >= deadline(); }

double Pacing::deadline() const { return in_flight_.empty() ? 0 : in_flight_.front().sent + ACK_TIMEOUT; }

double Pacing::throughput(double now) const { return bytes_since(acks_, now - RATE_WINDOW) / RATE_WINDOW; }

double Pacing::capacity() const {
  double best = 0;
  for (const Sample& rate : rates_) best = std::max(best, rate.delay);
  return rates_.size() < 2 ? 0 : best;
}

double Pacing::sent_fps(double now) const {
  return static_cast<double>(std::count_if(sends_.begin(), sends_.end(),
                                           [&](const Event& e) { return e.time >= now - RATE_WINDOW; })) /
         RATE_WINDOW;
}

double Pacing::sent_kbps(double now) const { return bytes_since(sends_, now - RATE_WINDOW) * 8.0 / 1000 / RATE_WINDOW; }

Pacing::Trend Pacing::trend(double sent_kbps, double now) {
  if (now - last_change_ < STEP_EVERY || !fresh_sample_) return Trend::hold;
  // Held back by the window while sending about what the link carried: smaller frames let more through
  // (on a link whose round trip alone holds the frame rate back, this costs quality for frame rate).
  const bool held = now - last_held_ < STEP_EVERY;
  const double carried_kbps = capacity() * 8 / 1000;
  if (queueing_ || (held && (carried_kbps == 0 || sent_kbps > 0.85 * carried_kbps))) return Trend::down;
  if (now - last_queueing_ >= CLEAR_FOR && now - last_held_ >= CLEAR_FOR) return Trend::up;
  return Trend::hold;
}

int Pacing::next_bitrate(int current, int floor, int cap, double now) {
  int next = current;
  switch (trend(current, now)) {
    case Trend::down: {
      const double carried = capacity() * 8 / 1000;  // kbit/s
      double lowered = queueing_ || carried == 0 ? current * 0.85 : current;
      if (carried > 0) lowered = std::min(lowered, 0.85 * carried);
      next = static_cast<int>(lowered);
      break;
    }
    case Trend::up:
      next = static_cast<int>(current * 1.1) + 10;
      break;
    case Trend::hold:
      return std::clamp(current, floor, cap);
  }
  last_change_ = now;
  fresh_sample_ = false;
  return std::clamp(next, floor, cap);
}

int Pacing::next_quality(int current, int floor, int cap, double now) {
  int next = current;
  switch (trend(sent_kbps(now), now)) {
    case Trend::down:
      next = current - 10;
      break;
    case Trend::up:
      next = current + 5;
      break;
    case Trend::hold:
      return std::clamp(current, floor, cap);
  }
  last_change_ = now;
  fresh_sample_ = false;
  return std::clamp(next, floor, cap);
}

}  // namespace velmora::screen
