#pragma once
// The agent: sessions, the run loop that alternates between the model and the tools, tool calls with
// approvals, and the event stream to the listeners. Made on the server thread and used only there.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include "agent/control.hpp"
#include "agent/session.hpp"
#include "agent/session_writer.hpp"
#include "config/config.hpp"
#include "util/async_event.hpp"
#include "providers/provider.hpp"
#include "util/json.hpp"

namespace velmora::agent {

// A chat message the agent does not take; the text is for the user.
struct SubmitRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The refusal of a message to a chat whose run goes on.
inline constexpr const char* BUSY_TEXT =
    "Агент ещё выполняет предыдущую задачу в этом чате. Остановите её или подождите.";

// Bounds of the images of one chat message (decoded bytes per image, images per message).
constexpr std::size_t MAX_IMAGE_BYTES = 20 << 20;
constexpr std::size_t MAX_IMAGES_PER_MESSAGE = 10;

// What the model (or an external agent) reads for a desktop call made while the owner holds control.
inline constexpr const char* OWNER_HOLDS_RESULT = "The owner is using the PC; wait.";
// The note that starts the next model request of a run after the owner held control meanwhile.
inline constexpr const char* OWNER_ACTED_NOTE =
    "[Note] The owner used the PC in between; take a fresh screenshot before acting.";
// Bounds of one search over the chats: the chats found, and the bytes of message text read.
constexpr std::size_t MAX_SEARCH_RESULTS = 50;
constexpr std::size_t MAX_SEARCH_TEXT = 4 << 20;

// What the model (or an external agent) reads for a call the owner declined.
inline constexpr const char* DECLINED_RESULT =
    "The user DECLINED this action. Do not retry it; ask the user or choose another approach.";

// The end of one call of an external agent: its result record, and whether the owner stopped it.
struct ExternalOutcome {
  Json record;
  bool stopped = false;
};

// A listener of the event stream; gets {"type": "event", "session": id, "event": envelope}.
using EventSink = std::function<boost::asio::awaitable<void>(const Json& message)>;

// An approval that waits for the owner, as the desktop shows it.
struct ApprovalNotice {
  std::string id;
  std::string title;  // the tool's title
  std::string reason;
};

struct PendingApproval {
  std::string id;
  std::string session_id;
  std::string tool;
  std::string title;
  Json args;
  std::string reason;
  std::optional<bool> answer;       // undecided until set
  boost::asio::steady_timer wake;   // cancelled when the answer is set

  PendingApproval(boost::asio::any_io_executor loop) : wake(std::move(loop)) {}
};

// The latest run of a session.
struct Run {
  // Set once the run has emitted its last event and saved (a run of one external call is awaited).
  std::shared_ptr<AsyncEvent> ended;
  boost::asio::cancellation_signal cancel;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  Usage usage;  // of this run's model turns; "run.end" tells it with the run's duration
  bool running = true;
  bool stop_requested = false;
  unsigned long long control_takes = 0;  // Control::takes() when the run last asked the model
};

class Agent {
 public:
  // Loads every session file of `sessions_dir` (default: SESSIONS_DIR). `loop` is the server thread's
  // executor: runs are started on it, and every member is called from it.
  Agent(boost::asio::any_io_executor loop, config::Config& cfg,
        providers::ProviderFactory make_provider = providers::make_provider, std::filesystem::path sessions_dir = {});
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // How long an approval waits for an answer before it counts as declined.
  std::chrono::milliseconds approval_timeout{std::chrono::seconds(600)};
  // Told each time the undecided approvals change (one more, one answered, timed out or stopped), with
  // all of them, oldest first: the desktop's notifications and tray follow them. On the loop.
  std::function<void(const std::vector<ApprovalNotice>&)> approvals_changed;

  // --- sessions
  // Summaries of the 100 most recently updated sessions, newest first.
  Json list_sessions() const;
  std::shared_ptr<Session> new_session();
  // The session, or a new one for an empty or unknown id.
  std::shared_ptr<Session> get_session(std::string_view sid);
  // The session, or nullptr (for readers such as the image endpoint and renames).
  std::shared_ptr<Session> find_session(std::string_view sid) const;
  // The chats of external agents (those with `external` set), oldest first.
  std::vector<std::shared_ptr<Session>> external_sessions() const;
  // Stops its run, forgets it and deletes its file.
  void delete_session(std::string_view sid);
  // {session, events (last 400), images, running, usage}; for an unknown id {session, events: [], images: {}}.
  // Without `with_images` the image map is empty: a client that fetches each picture by its id.
  Json history_events(std::string_view sid, bool with_images = true) const;
  // Writes the session's file off the loop; returns once the file holds this state or a later one.
  // Throws std::filesystem::filesystem_error when it cannot be written.
  boost::asio::awaitable<void> save(std::shared_ptr<Session> session);

  // --- events and runs
  void subscribe(EventSink sink);
  // Wraps the members in an envelope {id, t, kind, ...}, stores it unless `store` is false, and
  // delivers it to every listener in turn. Cancelling the awaiting run ends the wait; a listener call
  // that has begun is never interrupted.
  boost::asio::awaitable<void> emit(Session& session, std::string_view kind, Json members = Json::object(),
                                    bool store = true);
  bool is_running(std::string_view sid) const;
  // Takes a message into the session (a new one for an empty or unknown id) and starts its run.
  // Throws SubmitRefused for a session whose run goes on, an empty message, more than
  // MAX_IMAGES_PER_MESSAGE images or one of more than MAX_IMAGE_BYTES, and std::invalid_argument for an
  // image record without "data"; image refusals and failures store nothing, not even a new session.
  std::shared_ptr<Session> submit(std::string_view sid, std::string_view text, const Json& images = Json::array());
  // Runs the session again on its history, without a new message, after a run that failed (an "error"
  // that was not the owner's stop): a turn that the failure cut short is dropped from the history (its
  // event stays) and asked for anew. Throws SubmitRefused while the session runs, for an external
  // agent's chat and when the last run did not fail.
  std::shared_ptr<Session> retry(std::string_view sid);
  // Replaces the owner's last message of the chat (its pictures stay) and everything after it by `text`,
  // and runs the chat on it. Regenerate: drops everything after the owner's last message (the answer and
  // its tool steps) and runs the chat again from it. Both save the shortened chat first, then tell the
  // clients by the unstored event "history.cut" {after: the id of the last event kept, "" for none}.
  // Throw SubmitRefused while the session runs, for an external agent's chat, a chat without a message
  // of the owner, an edit to an empty text without pictures, and when the shortened chat cannot be
  // saved (then the chat stays as it was).
  boost::asio::awaitable<std::shared_ptr<Session>> edit_last(std::string sid, std::string text);
  boost::asio::awaitable<std::shared_ptr<Session>> regenerate(std::string sid);
  // Chats whose title or message texts hold `query` (case-insensitive), most recently updated first:
  // {"results": [{id, title, snippet}], "partial": true when the text read reached its bound}. At most
  // MAX_SEARCH_RESULTS chats; at most MAX_SEARCH_TEXT bytes of messages are read.
  Json search_sessions(std::string_view query) const;
  // Carries out one tool call of an external agent in its chat `session`, as a run of its own: "run.start",
  // the call's events (rated, held for approval and run as the model's calls are; the call's
  // "external" member marks its "tool.call" event), then "run.end". stop(session) ends it as it ends a
  // chat's run. `call` is {"id", "name", "input", "external"}. Throws SubmitRefused while the session runs.
  boost::asio::awaitable<ExternalOutcome> external_call(std::shared_ptr<Session> session, Json call);
  // Declines the session's pending approvals and cancels its run; true if a run was under way.
  bool stop(std::string_view sid);
  // Throws providers::ProviderError.
  boost::asio::awaitable<std::vector<std::string>> list_models(std::string_view pid);
  boost::asio::awaitable<std::string> test_provider(std::string_view pid);

  // Who drives the desktop (the agent or the owner); the server takes and releases it for clients.
  Control& control() { return control_; }

  // --- tool calls and approvals
  // The result record of one tool call (the run calls it for each call of a turn, in order).
  boost::asio::awaitable<Json> execute_call(Session& session, const Json& call);
  boost::asio::awaitable<bool> ask_approval(Session& session, std::string_view name, const Json& args,
                                             std::string_view reason);
  // True if it decided an undecided approval.
  bool resolve_approval(std::string_view aid, bool allow);
  // [{id, session, tool, args, reason}] of the undecided approvals, oldest first.
  Json pending_approvals() const;

 private:
  void tell_approvals_changed() const;
  void load_sessions();
  // A chat's run (the "user" event with the members `user` unless they are null, then the model's steps),
  // or with `external` set the run of that one call, whose record it leaves there.
  boost::asio::awaitable<void> run(std::shared_ptr<Session> session, std::shared_ptr<Run> state, Json user,
                                   std::shared_ptr<ExternalOutcome> external, Json call);
  // `reserved`: the state that reserve_run made for this run.
  std::shared_ptr<Run> start_run(std::shared_ptr<Session> session, Json user, std::shared_ptr<ExternalOutcome> external,
                                 Json call, std::shared_ptr<Run> reserved = nullptr);
  // A run's state, entered for the session before its run starts, so that the session counts as running.
  std::shared_ptr<Run> reserve_run(const Session& session);
  // Cuts the history and the events to their first `entries` and `events`, drops the pictures that no
  // kept event shows and that are not among `kept_images` (ids), saves and tells the clients; the session stays reserved meanwhile. A failed save puts
  // everything back and throws SubmitRefused.
  boost::asio::awaitable<std::shared_ptr<Run>> cut(std::shared_ptr<Session> session, std::size_t entries,
                                                   std::size_t events, Json kept_images);
  boost::asio::awaitable<void> steps(std::shared_ptr<Session> session, std::shared_ptr<Run> state);
  // Before a model request: waits while the owner holds control, then puts the note in the history
  // when the owner held it since the run's last request.
  boost::asio::awaitable<void> wait_for_control(Session& session, Run& state);
  // Gives the calls of an interrupted turn error results, so that no model request carries calls
  // without results.
  static void complete_interrupted_calls(Session& session);
  // The owner's message as the model reads it: with the local time it was written.
  static Json owner_text_block(const std::string& message);
  // The members of a "user" event: the message's text and its pictures' ids.
  static Json user_members(const std::string& text, Json image_ids);

  boost::asio::any_io_executor loop_;
  config::Config& cfg_;
  providers::ProviderFactory make_provider_;
  std::filesystem::path sessions_dir_;
  Control control_;

  // Insertion order kept by `order_`.
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
  std::vector<std::string> order_;
  std::unordered_map<std::string, std::shared_ptr<Run>> runs_;
  std::vector<std::shared_ptr<PendingApproval>> approvals_;  // in order of creation
  std::vector<EventSink> sinks_;
  // Last: it finishes the writes of the sessions above when the agent ends.
  SessionWriter writer_;
};

}  // namespace velmora::agent
