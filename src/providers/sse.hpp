#pragma once
// Reading server-sent events from a body that arrives in pieces split anywhere (also inside a
// line ending or a UTF-8 sequence): lines end in LF, CRLF or CR.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::providers {

// Splits the pieces of a body into lines.
class LineReader {
 public:
  // The lines that `piece` completes, without their endings.
  std::vector<std::string> feed(std::string_view piece);
  // The last line when the body ended without a line ending.
  std::optional<std::string> finish();

 private:
  std::string pending_;
  bool after_cr_ = false;  // a CR ended the last line; a LF right after it belongs to it
};

struct SseEvent {
  std::string event;  // the "event:" name, empty when none was given
  std::string data;   // the "data:" lines joined with a line feed
};

// Groups lines into events: "data:" lines join, "event:" names, ":" lines are comments, an empty
// line ends the event. An event that the body's end cuts off is dropped, as the format says.
class SseReader {
 public:
  std::vector<SseEvent> feed(std::string_view piece);

 private:
  LineReader lines_;
  SseEvent current_;
  bool has_data_ = false;
  bool started_ = false;  // a byte-order mark may open the stream
};

}  // namespace velmora::providers
