#include <cmath>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "agent/agent.hpp"
#include "util/async_event.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace velmora::agent {

namespace asio = boost::asio;

namespace {

Json envelope_of(std::string_view kind, Json members, double now) {
  Json envelope = {{"id", new_id(10)}, {"t", std::round(now * 1000) / 1000}, {"kind", kind}};
  for (auto& [key, value] : members.items()) envelope[key] = std::move(value);
  return envelope;
}

std::shared_ptr<const Json> message_of(const std::string& sid, Json envelope) {
  return std::make_shared<const Json>(Json{{"type", "event"}, {"session", sid}, {"event", std::move(envelope)}});
}

// One listener call as a task of its own: a stop of the run ends only the run's wait for it, never a
// send half done.
asio::awaitable<void> deliver(EventSink sink, std::shared_ptr<const Json> message, std::shared_ptr<AsyncEvent> delivered) {
  try {
    co_await sink(*message);
  } catch (const std::exception& e) {
    log::debug("velmora.agent", std::string("sink failed: ") + e.what());
  } catch (...) {
    log::debug("velmora.agent", "sink failed: unknown failure");
  }
  delivered->set();
}

}  // namespace

void Agent::subscribe(EventSink sink) { sinks_.push_back(std::move(sink)); }

asio::awaitable<void> Agent::emit(Session& session, std::string_view kind, Json members, bool store) {
  double now = now_seconds();
  Json envelope = envelope_of(kind, std::move(members), now);
  if (store) {
    session.events.push_back(envelope);
    session.updated = now;
  }
  std::shared_ptr<const Json> message = message_of(session.id, std::move(envelope));
  std::vector<EventSink> sinks = sinks_;  // listeners subscribed during delivery wait for the next event
  for (const EventSink& sink : sinks) {
    // The run waits for each listener before the next, as if it called it directly.
    auto delivered = std::make_shared<AsyncEvent>(loop_);
    asio::co_spawn(loop_, deliver(sink, message, delivered), asio::detached);
    co_await delivered->wait();
  }
}

}  // namespace velmora::agent
