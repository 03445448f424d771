#include "providers/sse.hpp"

namespace velmora::providers {

std::vector<std::string> LineReader::feed(std::string_view piece) {
  std::vector<std::string> lines;
  for (char c : piece) {
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue;
    }
    if (c == '\n' || c == '\r') {
      lines.push_back(std::move(pending_));
      pending_.clear();
      after_cr_ = c == '\r';
    } else {
      pending_ += c;
    }
  }
  return lines;
}

std::optional<std::string> LineReader::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string last = std::move(pending_);
  pending_.clear();
  return last;
}

std::vector<SseEvent> SseReader::feed(std::string_view piece) {
  std::vector<SseEvent> events;
  for (std::string& line : lines_.feed(piece)) {
    if (!started_) {
      started_ = true;
      if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    }
    if (line.empty()) {
      if (has_data_) events.push_back(std::move(current_));
      current_ = {};
      has_data_ = false;
      continue;
    }
    if (line.front() == ':') continue;
    std::string_view field = line;
    std::string_view value;
    if (auto colon = field.find(':'); colon != std::string_view::npos) {
      value = field.substr(colon + 1);
      field = field.substr(0, colon);
      if (value.starts_with(' ')) value.remove_prefix(1);
    }
    if (field == "data") {
      if (has_data_) current_.data += '\n';
      current_.data += value;
      has_data_ = true;
    } else if (field == "event") {
      current_.event = value;
    }
  }
  return events;
}

}  // namespace velmora::providers
