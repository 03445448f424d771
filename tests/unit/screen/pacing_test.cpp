// The pacing of a live screen by acknowledgement: its window of frames in flight, the time-out, and the
// bitrate it settles at over simulated links.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "screen/pacing.hpp"

namespace velmora::screen {
namespace {

TEST(Pacing, WindowAcknowledgementsAndTimeOut) {
  struct Step {
    char what;  // 's' sent, 'a' acknowledged, 'r' reset
    std::uint32_t seq;
    double time;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int in_flight;
    bool may_send;
    double now;  // for the time-out
    bool timed_out;
  };
  const std::vector<Case> cases = {
      {"nothing sent", {}, 0, true, 10, false},
      {"one in flight", {{'s', 1, 0}}, 1, true, 1, false},
      {"two fill the window", {{'s', 1, 0}, {'s', 2, 0.05}}, 2, false, 1, false},
      {"an acknowledgement opens it", {{'s', 1, 0}, {'s', 2, 0.05}, {'a', 1, 0.1}}, 1, true, 1, false},
      {"acknowledging the last acknowledges all", {{'s', 1, 0}, {'s', 2, 0.05}, {'a', 2, 0.1}}, 0, true, 1, false},
      {"a repeated or older acknowledgement changes nothing",
       {{'s', 1, 0}, {'s', 2, 0.05}, {'a', 1, 0.1}, {'a', 1, 0.12}, {'s', 3, 0.15}, {'a', 0, 0.2}}, 2, false, 1, false},
      {"a slow link keeps one in flight", {{'s', 1, 0}, {'a', 1, 0.6}, {'s', 2, 0.6}}, 1, false, 1, false},
      {"no acknowledgement for 3 s", {{'s', 1, 0}, {'s', 2, 0.05}}, 2, false, 3.0, true},
      {"the time-out counts from the oldest in flight", {{'s', 1, 0}, {'a', 1, 0.1}, {'s', 2, 1}}, 1, true, 3.5, false},
      {"a reset forgets the frames in flight", {{'s', 1, 0}, {'s', 2, 0.05}, {'r', 0, 3}}, 0, true, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pacing pacing;
    for (const Step& step : c.steps) {
      if (step.what == 's') pacing.sent(step.seq, 1000, step.time);
      if (step.what == 'a') pacing.acknowledged(step.seq, step.time);
      if (step.what == 'r') pacing.reset();
    }
    EXPECT_EQ(pacing.in_flight(), c.in_flight);
    EXPECT_EQ(pacing.may_send(), c.may_send);
    EXPECT_EQ(pacing.timed_out(c.now), c.timed_out);
  }
}

// A stream through a link of `kbps` with `one_way` seconds of delay each way: frames at most 15 a second,
// each a fifteenth of the bitrate, sent only when the pacing lets one go (the others held back),
// acknowledged once through the link and back. Returns the bitrate at the end, the longest
// acknowledgement delay and the frame rate of the last 10 s.
struct Outcome {
  int kbps;
  double longest_delay;
  double fps;
};

Outcome stream_through(double link_kbps, double one_way, double seconds) {
  constexpr int CAP = 1200, FLOOR = 100;
  Pacing pacing;
  int kbps = CAP;
  double link_free = 0, last_frame = -1, longest = 0;
  std::uint32_t seq = 0;
  struct Ack {
    double time;
    std::uint32_t seq;
    double sent;
  };
  std::deque<Ack> acks;
  int frames_late = 0;
  for (double now = 0; now < seconds; now += 0.001) {
    while (!acks.empty() && acks.front().time <= now) {
      pacing.acknowledged(acks.front().seq, now);
      if (now > seconds - 10) longest = std::max(longest, now - acks.front().sent);
      acks.pop_front();
    }
    if (now - last_frame < 1.0 / 15) continue;
    if (!pacing.may_send()) {
      pacing.held(now);
      continue;
    }
    kbps = pacing.next_bitrate(kbps, FLOOR, CAP, now);
    const double bytes = kbps * 1000 / 8.0 / 15;
    last_frame = now;
    pacing.sent(++seq, static_cast<std::size_t>(bytes), now);
    link_free = std::max(link_free, now + one_way) + bytes * 8 / (link_kbps * 1000);
    acks.push_back({link_free + one_way, seq, now});
    if (now > seconds - 10) ++frames_late;
  }
  return {kbps, longest, frames_late / 10.0};
}

TEST(Pacing, SettlesBelowWhatTheLinkCarriesWithoutAGrowingDelay) {
  struct Case {
    double link_kbps, one_way;
    int least_kbps, most_kbps;
    double most_delay;  // seconds
    double least_fps;
  };
  const std::vector<Case> cases = {
      {20000, 0.002, 1200, 1200, 0.05, 14.5},  // a local network: the cap
      {2000, 0.04, 1000, 1200, 0.2, 14.5},     // a phone on mobile data through the relay
      {1000, 0.04, 500, 950, 0.25, 13},
      {400, 0.1, 100, 340, 0.4, 5},            // a slow link with a long round trip
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.link_kbps) + " kbit/s");
    const Outcome outcome = stream_through(c.link_kbps, c.one_way, 60);
    EXPECT_GE(outcome.kbps, c.least_kbps);
    EXPECT_LE(outcome.kbps, c.most_kbps);
    EXPECT_LE(outcome.longest_delay, c.most_delay) << outcome.kbps << " kbit/s";
    EXPECT_GE(outcome.fps, c.least_fps);
    std::printf("link %.0f kbit/s: %d kbit/s, %.1f fps, longest delay %.0f ms\n", c.link_kbps, outcome.kbps, outcome.fps,
                outcome.longest_delay * 1000);
  }
}

}  // namespace
}  // namespace velmora::screen
