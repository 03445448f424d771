/*
 * Cuts a body into lines and groups the lines into events. Both classes carry unfinished input
 * over to the next feed(), so pieces must come in order, one object per body.
 */
#include "providers/sse.hpp"

namespace velmora::providers {

std::vector<std::string> LineReader::feed(std::string_view piece) {
  std::vector<std::string> lines;
  while (!piece.empty()) {
    // A CRLF may be split: "a\r" then "\nb" gives the line "a", and the LF is dropped here, or it
    // would count as an empty line and end the event early.
    if (after_cr_) {
      after_cr_ = false;
      if (piece.front() == '\n') {
        piece.remove_prefix(1);
        continue;
      }
    }
    std::size_t end = piece.find_first_of("\r\n");
    std::size_t taken = end == std::string_view::npos ? piece.size() : end;
    // Checked before appending, so pending_ never grows past the limit.
    if (pending_.size() + taken > MAX_SSE_LINE)
      throw SseTooLong("строка потока длиннее " + std::to_string(MAX_SSE_LINE / (1024 * 1024)) + " МиБ");
    pending_.append(piece.substr(0, taken));
    if (end == std::string_view::npos) break;
    lines.push_back(std::move(pending_));
    pending_.clear();
    after_cr_ = piece[end] == '\r';
    piece.remove_prefix(end + 1);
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
      // Without a "data" line nothing is delivered, and the event name is discarded too; an empty
      // "data:" line does count.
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
      // The extra 1 is the line feed that joins this value to earlier data.
      if (current_.data.size() + (has_data_ ? 1 : 0) + value.size() > MAX_SSE_EVENT)
        throw SseTooLong("событие потока длиннее " + std::to_string(MAX_SSE_EVENT / (1024 * 1024)) + " МиБ");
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
