#pragma once
// Reading server-sent events from a body that arrives in pieces split anywhere (also inside a
// line ending or a UTF-8 sequence): lines end in LF, CRLF or CR.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::providers {

// A stream can hold no line, and no event, longer than this: a longer one is a broken stream, not
// a reason to buffer without end.
inline constexpr std::size_t MAX_SSE_LINE = 16 * 1024 * 1024;
inline constexpr std::size_t MAX_SSE_EVENT = 16 * 1024 * 1024;

// A line or an event beyond its limit; the text says which (Russian, for the adapter's error).
struct SseTooLong : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Splits the pieces of a body into lines.
class LineReader {
 public:
  // The lines that `piece` completes, without their endings. Throws SseTooLong for a line longer
  // than MAX_SSE_LINE.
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
  // The events that `piece` completes. Throws SseTooLong for a line longer than MAX_SSE_LINE or an
  // event whose data grows beyond MAX_SSE_EVENT.
  std::vector<SseEvent> feed(std::string_view piece);

 private:
  LineReader lines_;
  SseEvent current_;
  bool has_data_ = false;
  bool started_ = false;  // a byte-order mark may open the stream
};

}  // namespace velmora::providers
