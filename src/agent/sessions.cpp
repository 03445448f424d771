#include <algorithm>
#include <system_error>

#include "agent/agent.hpp"
#include "config/paths.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace velmora::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;

Agent::Agent(boost::asio::any_io_executor loop, config::Config& cfg, providers::ProviderFactory make_provider,
             fs::path sessions_dir)
    : loop_(std::move(loop)),
      cfg_(cfg),
      make_provider_(std::move(make_provider)),
      sessions_dir_(sessions_dir.empty() ? config::SESSIONS_DIR() : std::move(sessions_dir)),
      control_(loop_, [&cfg] { return cfg.agent().control_idle_seconds; }),
      writer_(loop_) {
  load_sessions();
}

asio::awaitable<void> Agent::save(std::shared_ptr<Session> session) { return writer_.save(std::move(session)); }

void Agent::load_sessions() {
  std::error_code error;
  if (!fs::is_directory(sessions_dir_, error)) return;
  for (fs::directory_iterator it(sessions_dir_, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (path.extension() == ".tmp" && path.stem().extension() == ".json") {
      // Left by a write that never finished (the process ended during it); nothing else writes here yet.
      std::error_code ignored;
      fs::remove(path, ignored);
      continue;
    }
    if (path.extension() != ".json") continue;
    try {
      auto session = Session::load(path);
      session->dir = sessions_dir_;
      if (!sessions_.contains(session->id)) order_.push_back(session->id);
      sessions_[session->id] = std::move(session);
    } catch (const std::exception& e) {
      log::warning("velmora.agent", "session " + path_text(path.filename()) + " not loaded: " + e.what());
    }
  }
}

Json Agent::list_sessions() const {
  std::vector<const Session*> listed;
  for (const std::string& id : order_) listed.push_back(sessions_.at(id).get());
  std::stable_sort(listed.begin(), listed.end(), [](const Session* a, const Session* b) { return a->updated > b->updated; });
  if (listed.size() > 100) listed.resize(100);
  Json out = Json::array();
  for (const Session* session : listed) out.push_back(session->to_meta());
  return out;
}

std::shared_ptr<Session> Agent::new_session() {
  auto session = std::make_shared<Session>();
  session->id = new_id(12);
  session->created = session->updated = now_seconds();
  session->dir = sessions_dir_;
  sessions_[session->id] = session;
  order_.push_back(session->id);
  session->write();  // empty, and no other write of it can be under way
  return session;
}

std::shared_ptr<Session> Agent::find_session(std::string_view sid) const {
  auto it = sessions_.find(std::string(sid));
  return it == sessions_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Session>> Agent::external_sessions() const {
  std::vector<std::shared_ptr<Session>> chats;
  for (const std::string& id : order_)
    if (const auto& session = sessions_.at(id); session->external.is_object()) chats.push_back(session);
  return chats;
}

std::shared_ptr<Session> Agent::get_session(std::string_view sid) {
  if (auto session = find_session(sid)) return session;
  return new_session();
}

void Agent::delete_session(std::string_view sid) {
  stop(sid);
  auto it = sessions_.find(std::string(sid));
  if (it == sessions_.end()) return;
  it->second->deleted = true;  // the run that ends later writes nothing
  sessions_.erase(it);
  order_.erase(std::find(order_.begin(), order_.end(), sid));
  std::error_code ignored;
  fs::remove(sessions_dir_ / (std::string(sid) + ".json"), ignored);
}

Json Agent::history_events(std::string_view sid, bool with_images) const {
  auto session = find_session(sid);
  if (!session) return {{"session", sid}, {"events", Json::array()}, {"images", Json::object()}};
  const Json& events = session->events;
  std::size_t first = events.size() > 400 ? events.size() - 400 : 0;
  Json last = Json::array();
  for (std::size_t i = first; i < events.size(); ++i) last.push_back(events[i]);
  return {{"session", session->id},
          {"events", std::move(last)},
          {"images", with_images ? session->images.to_json() : Json::object()},
          {"running", is_running(sid)},
          {"usage", session->usage.to_json()}};
}

}  // namespace velmora::agent
