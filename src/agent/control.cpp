/*
 * Holds one pointer to the owner's connection, null while the agent has control, next to a timer
 * for the owner's quiet time. Taking control from the agent raises a count and makes a fresh
 * event; release sets that event, which wakes the runs suspended in wait_for_agent.
 */
#include "agent/control.hpp"

#include <chrono>
#include <cmath>

#include "util/time.hpp"

namespace velmora::agent {

namespace asio = boost::asio;

Control::Control(asio::any_io_executor loop, std::function<long long()> idle_seconds)
    : loop_(loop), idle_seconds_(std::move(idle_seconds)), since_(now_seconds()), idle_(loop) {}

void Control::take(const void* holder, std::string name) {
  if (!holder) return;
  const bool moved = holder_ != holder;
  // Only a take from the agent counts: a move between connections keeps the count, the start time
  // and the event that runs already wait on.
  if (!holder_) {
    ++takes_;
    since_ = now_seconds();
    returned_ = std::make_shared<AsyncEvent>(loop_);
  }
  holder_ = holder;
  name_ = std::move(name);
  restart_idle_time();
  if (moved) changed();
}

void Control::release() {
  if (!holder_) return;
  // Cleared before the event and on_change, so that whoever they reach already sees the agent in
  // control.
  holder_ = nullptr;
  name_.clear();
  since_ = now_seconds();
  idle_.cancel();
  returned_->set();
  changed();
}

void Control::touched(const void* holder) {
  if (holder_ && holder_ == holder) restart_idle_time();
}

void Control::holder_gone(const void* holder) {
  if (holder_ && holder_ == holder) release();
}

void Control::restart_idle_time() {
  const long long seconds = idle_seconds_ ? idle_seconds_() : 0;
  idle_.cancel();
  if (seconds <= 0) return;
  idle_.expires_after(std::chrono::seconds(seconds));
  // A wait that a later input or take cancelled, or one of an earlier hold, hands nothing back.
  idle_.async_wait([this, takes = takes_](boost::system::error_code ec) {
    if (!ec && holder_ && takes_ == takes) release();
  });
}

asio::awaitable<void> Control::wait_for_agent() {
  // Checked again after waking, since a new take may come before the coroutine resumes.
  while (holder_) {
    std::shared_ptr<AsyncEvent> returned = returned_;  // kept: a release and a new take may replace it
    co_await returned->wait();
  }
}

Json Control::state() const {
  const long long idle = idle_seconds_ ? idle_seconds_() : 0;
  return {{"owner", holder_ != nullptr}, {"client", name_}, {"since", std::llround(since_ * 1000)},
          {"idle_seconds", idle}};
}

void Control::changed() {
  if (on_change) on_change();
}

}  // namespace velmora::agent
