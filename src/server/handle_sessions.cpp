// The handlers of the chat: the client's name, messages to a session, a failed run's repeat, an edit of the
// last message and another answer to it, stop, approvals, the sessions and the search over them.
#include <boost/asio/this_coro.hpp>
#include <functional>

#include "agent/agent.hpp"
#include "server/dispatch.hpp"
#include "util/text.hpp"

namespace velmora::server {

namespace asio = boost::asio;

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::Hello& message) {
  x.client->name = message.name.empty() ? "client" : text::head(message.name, 60);
  x.server.clients_changed(co_await asio::this_coro::executor);
}

namespace {

Json accepted(const std::string& sid) { return {{"type", "chat.accepted"}, {"session", sid}}; }

Json refused(const agent::SubmitRefused& refusal) { return {{"type", "error"}, {"message", refusal.what()}}; }

// "chat.accepted" with the session whose run `start` began, or "error" with the agent's refusal.
Json run_started(const std::function<std::string()>& start) {
  try {
    return accepted(start());
  } catch (const agent::SubmitRefused& refusal) {
    return refused(refusal);
  }
}

}  // namespace

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::Chat& message) {
  Json images = message.images && message.images->is_array() ? *message.images : Json::array();
  co_await reply_run_started(x, run_started([&] { return x.agent.submit(message.session, message.text, images)->id; }));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::RunRetry& message) {
  co_await reply_run_started(x, run_started([&] { return x.agent.retry(message.session)->id; }));
}

asio::awaitable<void> Handlers::reply_run_started(Exchange& x, Json answer) {
  const bool started = answer["type"] == "chat.accepted";
  co_await x.reply(std::move(answer));
  if (started) co_await x.server.broadcast(sessions_message(x));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::RunEdit& message) {
  // Awaited, so not through run_started; no co_await inside the catch handler.
  Json answer;
  try {
    answer = accepted((co_await x.agent.edit_last(message.session, message.text))->id);
  } catch (const agent::SubmitRefused& refusal) {
    answer = refused(refusal);
  }
  co_await reply_run_started(x, std::move(answer));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::RunRegenerate& message) {
  Json answer;
  try {
    answer = accepted((co_await x.agent.regenerate(message.session))->id);
  } catch (const agent::SubmitRefused& refusal) {
    answer = refused(refusal);
  }
  co_await reply_run_started(x, std::move(answer));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::Stop& message) {
  x.agent.stop(message.session);
  co_return;
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::Approve& message) {
  bool ok = x.agent.resolve_approval(message.id, message.allow);
  Json answer = {{"type", "approve.result"}, {"ok", ok}};
  co_await x.reply(std::move(answer));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::SessionsList&) {
  co_await x.reply(sessions_message(x));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::SessionsSearch& message) {
  Json found = {{"type", "sessions.found"}, {"query", message.query}};
  Json view = x.agent.search_sessions(message.query);
  found["results"] = std::move(view["results"]);
  found["partial"] = view["partial"];
  co_await x.reply(std::move(found));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::SessionNew&) {
  std::string sid = x.agent.new_session()->id;
  Json answer = {{"type", "session.created"}, {"session", sid}};
  co_await x.reply(std::move(answer));
  co_await x.server.broadcast(sessions_message(x));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::SessionHistory& message) {
  Json history = {{"type", "history"}};
  bool with_images = !(message.images && *message.images == false);  // older clients send no field
  Json view = x.agent.history_events(message.session, with_images);
  for (auto& [key, value] : view.items()) history[key] = std::move(value);
  co_await x.reply(std::move(history));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::SessionDelete& message) {
  x.agent.delete_session(message.session);
  co_await x.server.broadcast(sessions_message(x));
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::SessionRename& message) {
  if (auto session = x.agent.find_session(message.session)) {
    session->title = text::head(text::trim(text::without_controls(message.title)), 80);
    co_await x.agent.save(session);
    co_await x.server.broadcast(sessions_message(x));
  }
}

}  // namespace velmora::server
