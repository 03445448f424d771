#include "agent/session_writer.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "runtime/executor.hpp"
#include "util/async_event.hpp"

namespace velmora::agent {

namespace asio = boost::asio;

namespace {

// One thread for every session file: a save never waits behind tool calls on the general pool, and
// the disk gets one file at a time.
Executor& save_thread() {
  static auto* executor = new Executor("velmora-save", 1);  // never destroyed, like the others
  return *executor;
}

// One write of a session's file, shared by every save that it covers.
struct Write {
  explicit Write(asio::any_io_executor loop) : done(std::move(loop)) {}
  AsyncEvent done;
  std::exception_ptr error;
};

// The writes of one session: the one asked for and not yet begun, and whether one is under way.
struct Slot {
  std::shared_ptr<Session> session;
  std::shared_ptr<Write> next;
  bool writing = false;
};

void remove_file(const Session& session) {
  std::error_code ignored;
  std::filesystem::remove(session.file(), ignored);
}

}  // namespace

struct SessionWriter::State {
  explicit State(asio::any_io_executor loop) : loop(std::move(loop)) {}
  asio::any_io_executor loop;
  std::unordered_map<std::string, Slot> slots;  // sessions with a write under way or asked for

  // Writes on the save thread, counted apart from the loop so that the end can wait for them.
  std::mutex mutex;
  std::condition_variable idle;
  int writing = 0;
};

namespace {

using State = SessionWriter::State;

// Counts a write from the moment it is handed over until its job is gone, on the save thread.
struct Counted {
  explicit Counted(std::shared_ptr<State> state) : state(std::move(state)) {
    std::lock_guard lock(this->state->mutex);
    ++this->state->writing;
  }
  ~Counted() {
    std::lock_guard lock(state->mutex);
    --state->writing;
    state->idle.notify_all();
  }
  std::shared_ptr<State> state;
};

// The job for the save thread. The copy is freed there too, off the loop.
std::function<void()> write_job(std::shared_ptr<State> state, std::shared_ptr<const Session> copy) {
  return [counted = std::make_shared<Counted>(std::move(state)), copy = std::move(copy)] { copy->write(); };
}

// Writes the session until no save is asked for any more, then forgets its slot.
asio::awaitable<void> write_session(std::shared_ptr<State> state, std::string id) {
  for (;;) {
    auto it = state->slots.find(id);
    if (it == state->slots.end() || !it->second.next) break;
    std::shared_ptr<Write> write = std::move(it->second.next);
    std::shared_ptr<Session> session = it->second.session;
    if (!session->deleted) {
      // The copy is the loop's whole share of the work; text and disk are the save thread's.
      auto copy = std::make_shared<const Session>(*session);
      auto job = write_job(state, std::move(copy));
      try {
        co_await run_on(save_thread(), std::move(job));
      } catch (...) {
        write->error = std::current_exception();
      }
    }
    // Deleted while its file was being written: the rename has brought the file back.
    if (session->deleted) remove_file(*session);
    write->done.set();
  }
  state->slots.erase(id);
}

// Joins the save to the write asked for next, starting the session's writes when none is under way.
std::shared_ptr<Write> ask(const std::shared_ptr<State>& state, std::shared_ptr<Session> session) {
  std::string id = session->id;
  Slot& slot = state->slots[id];
  slot.session = std::move(session);
  if (!slot.next) slot.next = std::make_shared<Write>(state->loop);
  std::shared_ptr<Write> write = slot.next;
  if (!slot.writing) {
    slot.writing = true;
    asio::co_spawn(state->loop, write_session(state, std::move(id)), asio::detached);
  }
  return write;
}

}  // namespace

SessionWriter::SessionWriter(asio::any_io_executor loop) : state_(std::make_shared<State>(std::move(loop))) {}

SessionWriter::~SessionWriter() {
  {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->writing == 0; });
  }
  for (auto& [id, slot] : state_->slots) {
    if (slot.session->deleted) {
      remove_file(*slot.session);
      continue;
    }
    if (!slot.next) continue;
    try {
      slot.session->write();
    } catch (...) {
      // Nobody is left to tell; the previous file stays whole.
    }
  }
  state_->slots.clear();
}

asio::awaitable<void> SessionWriter::save(std::shared_ptr<Session> session) {
  std::shared_ptr<Write> write = ask(state_, std::move(session));
  co_await write->done.wait();
  if (write->error) std::rethrow_exception(write->error);
}

}  // namespace velmora::agent
