#pragma once
// Writes session files without holding up the event loop. The loop takes a copy of the session; the
// "velmora-save" thread turns the copy into text and writes it. A session has at most one write
// under way: saves asked for meanwhile are merged into one more write of the state the session has
// when that write begins, so its file has one writer at a time and always ends with the latest state.
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/session.hpp"

namespace velmora::agent {

class SessionWriter {
 public:
  // `loop`: the server thread's executor; every member is called there.
  explicit SessionWriter(boost::asio::any_io_executor loop);
  // Finishes every write without the loop (which may have stopped at quit): waits for the write under
  // way and writes whatever is still asked for.
  ~SessionWriter();
  SessionWriter(const SessionWriter&) = delete;
  SessionWriter& operator=(const SessionWriter&) = delete;

  // Saves the session as it is now. Returns once its file holds this state or a later one; throws the
  // failure of that write. Cancelling the wait leaves the write going on. A session marked deleted is
  // not written, and its file is removed again after a write that was under way.
  boost::asio::awaitable<void> save(std::shared_ptr<Session> session);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora::agent
