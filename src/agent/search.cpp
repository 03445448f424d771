// Search over the chats' titles and the texts of their messages.
#include <algorithm>

#include "agent/agent.hpp"
#include "util/text.hpp"

namespace velmora::agent {

namespace {

constexpr std::size_t QUERY_POINTS = 200;
constexpr std::size_t SNIPPET_BEFORE = 30;
constexpr std::size_t SNIPPET_POINTS = 120;

// The part of `text` around the code point `at`, on one line, with "…" where it was cut. The match is
// found in the lower-cased text, whose code points stand where the original's do but for a few letters
// (İ) that lower-case into two: the snippet may then start a little late.
std::string snippet_of(const std::string& text, std::size_t at) {
  const std::size_t start = at > SNIPPET_BEFORE ? at - SNIPPET_BEFORE : 0;
  std::string part = text::without_controls(text::slice(text, start, SNIPPET_POINTS));
  std::string out = start > 0 ? "…" : "";
  out += text::trim(part);
  if (start + SNIPPET_POINTS < text::length(text)) out += "…";
  return out;
}

// The code point where `needle` (lower-cased) first occurs in `text` lower-cased, or npos.
std::size_t find_folded(const std::string& text, const std::string& needle) {
  const std::string folded = text::to_lower(text);
  const std::size_t byte = folded.find(needle);
  return byte == std::string::npos ? byte : text::length(std::string_view(folded).substr(0, byte));
}

Json hit(const Session& session, std::string snippet) {
  return {{"id", session.id}, {"title", session.to_meta()["title"]}, {"snippet", std::move(snippet)}};
}

}  // namespace

Json Agent::search_sessions(std::string_view query) const {
  Json results = Json::array();
  const std::string needle = text::to_lower(text::head(text::trim(query), QUERY_POINTS));
  if (needle.empty()) return {{"results", std::move(results)}, {"partial", false}};

  std::vector<const Session*> chats;
  for (const std::string& id : order_) chats.push_back(sessions_.at(id).get());
  std::stable_sort(chats.begin(), chats.end(), [](const Session* a, const Session* b) { return a->updated > b->updated; });

  std::size_t read = 0;
  bool partial = false;
  for (const Session* session : chats) {
    if (results.size() == MAX_SEARCH_RESULTS) break;
    if (find_folded(session->title, needle) != std::string::npos) {
      results.push_back(hit(*session, ""));
      continue;
    }
    // The newest messages first: those are the ones looked for most.
    for (auto event = session->events.rbegin(); event != session->events.rend() && !partial; ++event) {
      const Json kind = event->value("kind", Json());
      if (kind != "user" && kind != "assistant") continue;
      const std::string message = event->value("text", std::string());
      read += message.size();
      if (read > MAX_SEARCH_TEXT) {
        partial = true;
        break;
      }
      if (std::size_t at = find_folded(message, needle); at != std::string::npos) {
        results.push_back(hit(*session, snippet_of(message, at)));
        break;
      }
    }
    if (partial) break;
  }
  return {{"results", std::move(results)}, {"partial", partial}};
}

}  // namespace velmora::agent
