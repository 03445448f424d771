#pragma once
// Who drives the desktop: the agent, or the owner through one client connection since a moment. While
// the owner holds it the agent's desktop tools do not run and its runs wait before their next model
// request. Made with the agent on the server thread and used only there.
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "util/async_event.hpp"
#include "util/json.hpp"

namespace velmora::agent {

class Control {
 public:
  // `idle_seconds` gives the owner's quiet time after which control goes back by itself (0: never);
  // it is read at each take and each input, so a change of the setting counts from the next one.
  Control(boost::asio::any_io_executor loop, std::function<long long()> idle_seconds);

  // The owner takes control through the connection `holder` (any address that names it), shown as
  // `name`. A take by another connection moves the hold there; a take by the holder only restarts the
  // idle time.
  void take(const void* holder, std::string name);
  // Hands control back to the agent (nothing when the agent has it).
  void release();
  // The holder's direct input: the idle time starts anew. Other connections' input changes nothing.
  void touched(const void* holder);
  // The holder's connection ended: control goes back to the agent.
  void holder_gone(const void* holder);

  bool owner_holds() const { return holder_ != nullptr; }
  // How many times the owner has taken control: a run that saw another count before its request
  // knows that the owner acted in between.
  unsigned long long takes() const { return takes_; }
  // Returns once the agent has control; throws operation_aborted when the waiting run is cancelled.
  boost::asio::awaitable<void> wait_for_agent();

  // {owner, client, since (ms since the epoch), idle_seconds}: the "control" message's members.
  Json state() const;
  // Called after every change of the holder (take, release, idle hand-back, the holder's end).
  std::function<void()> on_change;

 private:
  void restart_idle_time();
  void changed();

  boost::asio::any_io_executor loop_;
  std::function<long long()> idle_seconds_;
  const void* holder_ = nullptr;
  std::string name_;
  double since_;  // seconds since the epoch of the last change of hands (first: the agent's making)
  unsigned long long takes_ = 0;
  boost::asio::steady_timer idle_;
  std::shared_ptr<AsyncEvent> returned_;  // set when the owner's hold ends
};

}  // namespace velmora::agent
