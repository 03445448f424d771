#include "agent/session.hpp"

#include <stdexcept>

#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::agent {

namespace {

void expect(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The file's text is exactly json::compact of the session; it is written here without building the
// whole tree first, and long texts without anything to escape (the Base64 of images) are copied as
// they are, which makes a save of a session full of screenshots several times faster.
void write_text(std::string& out, std::string_view text) {
  bool plain = true;
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  if (plain) {
    out += '"';
    out.append(text);
    out += '"';
  } else {
    out += json::compact(Json(text));
  }
}

void write_value(std::string& out, const Json& value) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      first = false;
      write_text(out, it.key());
      out += ':';
      write_value(out, it.value());
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& item : value) {
      if (!first) out += ',';
      first = false;
      write_value(out, item);
    }
    out += ']';
  } else if (value.is_string()) {
    write_text(out, value.get_ref<const std::string&>());
  } else {
    out += json::compact(value);
  }
}

// About the size of the written form, so the text is allocated once (a session of screenshots is many
// megabytes, and growing the text step by step copies it over and over).
std::size_t size_hint(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().size() + 2;
  if (!value.is_structured()) return 24;
  std::size_t size = 2;
  for (auto it = value.begin(); it != value.end(); ++it)
    size += size_hint(it.value()) + 1 + (value.is_object() ? it.key().size() + 3 : 0);
  return size;
}

}  // namespace

std::string Session::to_text() const {
  std::size_t images_size = 2;
  for (const auto& [image_id, text] : images) images_size += image_id.size() + text->size() + 6;
  std::string out;
  out.reserve(size_hint(history) + size_hint(events) + images_size + title.size() + 256);
  out += "{\"id\":";
  write_text(out, id);
  out += ",\"title\":";
  write_text(out, title);
  out += ",\"created\":" + json::compact(created) + ",\"updated\":" + json::compact(updated) + ",\"history\":";
  write_value(out, history);
  out += ",\"events\":";
  write_value(out, events);
  out += ",\"images\":{";
  bool first = true;
  for (const auto& [image_id, text] : images) {
    if (!first) out += ',';
    first = false;
    write_text(out, image_id);
    out += ':';
    write_text(out, *text);
  }
  out += '}';
  out += ",\"usage\":";
  write_value(out, usage.to_json());
  if (external.is_object()) {
    out += ",\"external\":";
    write_value(out, external);
  }
  out += '}';
  return out;
}

void Session::write() const {
  if (deleted) return;
  write_file_atomic(file(), to_text(), ".tmp");
}

std::shared_ptr<Session> Session::load(const std::filesystem::path& path) {
  Json data = json::parse(read_file(path), json::MAX_DEPTH + 8);  // tool inputs sit 5 levels down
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
    session->images = ImageStore::from_json(data["images"]);
  }
  if (data.contains("usage")) {
    const Json& usage = data["usage"];
    expect(usage.is_object(), "usage is not a map");
    session->usage.input = json::count_field(usage, "input");
    session->usage.output = json::count_field(usage, "output");
    session->usage.cache_read = json::count_field(usage, "cache_read");
    session->usage.cache_write = json::count_field(usage, "cache_write");
  }
  if (data.contains("external") && data["external"].is_object()) session->external = std::move(data["external"]);
  return session;
}

Usage& Usage::operator+=(const Usage& other) {
  input += other.input;
  output += other.output;
  cache_read += other.cache_read;
  cache_write += other.cache_write;
  return *this;
}

Json Usage::to_json() const {
  Json out = {{"input", input}, {"output", output}};
  if (cache_read || cache_write) {
    out["cache_read"] = cache_read;
    out["cache_write"] = cache_write;
  }
  return out;
}

Json Session::to_meta() const {
  long long messages = 0;
  for (const Json& event : events) {
    if (!event.is_object()) continue;
    const Json& kind = event.value("kind", Json());
    if (kind == "user" || kind == "assistant") ++messages;
  }
  Json meta = {{"id", id}, {"title", title.empty() ? "Новый чат" : title}, {"created", created}, {"updated", updated},
               {"messages", messages}};
  if (external.is_object()) meta["external"] = external;
  return meta;
}

std::string automatic_title(std::string_view message) {
  std::string source = message.empty() ? "Изображение" : std::string(message);
  auto lines = text::split_lines(text::trim(source));
  return lines.empty() ? std::string() : text::head(text::trim(text::without_controls(lines.front())), 60);
}

}  // namespace velmora::agent
