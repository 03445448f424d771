#include "agent/session.hpp"

#include <stdexcept>

#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::agent {

namespace {

void expect(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

std::string Session::to_text() const {
  Json file = Json::object();
  file["id"] = id;
  file["title"] = title;
  file["created"] = created;
  file["updated"] = updated;
  file["history"] = history;
  file["events"] = events;
  file["images"] = images;
  file["usage"] = {{"input", usage.input}, {"output", usage.output}};
  return json::compact(file);
}

void Session::save() const {
  if (deleted) return;
  write_file_atomic(file(), to_text(), ".tmp");
}

std::shared_ptr<Session> Session::load(const std::filesystem::path& path) {
  Json data = Json::parse(read_file(path));
  expect(data.is_object(), "not a JSON object");
  auto session = std::make_shared<Session>();
  session->dir = path.parent_path();
  const Json& id = data.value("id", Json());
  expect(id.is_string() && !id.get<std::string>().empty(), "no id");
  session->id = id.get<std::string>();
  // Members of the wrong type would break listing, runs and saves later: such a file is not loaded.
  if (data.contains("title")) {
    expect(data["title"].is_string(), "title is not text");
    session->title = data["title"];
  }
  for (auto [key, target] : {std::pair{"created", &session->created}, std::pair{"updated", &session->updated}}) {
    if (!data.contains(key)) continue;
    expect(data[key].is_number(), "created/updated is not a number");
    *target = data[key].get<double>();
  }
  for (auto [key, target] : {std::pair{"history", &session->history}, std::pair{"events", &session->events}}) {
    if (!data.contains(key)) continue;
    expect(data[key].is_array(), "history/events is not a list");
    *target = std::move(data[key]);
  }
  if (data.contains("images")) {
    expect(data["images"].is_object(), "images is not a map");
    session->images = std::move(data["images"]);
  }
  if (data.contains("usage")) {
    const Json& usage = data["usage"];
    expect(usage.is_object(), "usage is not a map");
    session->usage.input = usage.value("input", 0LL);
    session->usage.output = usage.value("output", 0LL);
  }
  return session;
}

Json Session::to_meta() const {
  long long messages = 0;
  for (const Json& event : events) {
    if (!event.is_object()) continue;
    const Json& kind = event.value("kind", Json());
    if (kind == "user" || kind == "assistant") ++messages;
  }
  return {{"id", id}, {"title", title.empty() ? "Новый чат" : title}, {"created", created}, {"updated", updated},
          {"messages", messages}};
}

std::string automatic_title(std::string_view message) {
  std::string source = message.empty() ? "Изображение" : std::string(message);
  auto lines = text::split_lines(text::trim(source));
  return lines.empty() ? std::string() : text::head(lines.front(), 60);
}

}  // namespace velmora::agent
