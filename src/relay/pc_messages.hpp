#pragma once
// What the relay reads from a PC: the messages of its main connection and the head of its answer to a
// forwarded request. A PC is trusted with its own phones only, so nothing it sends may reach further:
// its answers go out with a content type that cannot run script on the relay's pages.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::relay {

// A message of a PC's main connection: {"type": "verifier", "hmac": 64 hex digits}, the HMAC-SHA256 of
// the PC's access token keyed with its relay key, which lets the relay refuse wrong tokens itself; or
// {"type": "busy", "conn"}, the PC declining to open a connection for that phone or request now.
struct PcMessage {
  enum class Kind { verifier, busy } kind;
  std::string value;  // the verifier's digits, or the connection id
};

// Null for anything else, which the relay ignores.
std::optional<PcMessage> read_pc_message(std::string_view text);

// The head of a PC's answer to a forwarded request: {"type": "answer", "status", "length",
// "content_type", "cache_control"}.
struct AnswerHead {
  unsigned status = 0;
  std::size_t length = 0;
  std::string content_type, cache_control;
};

// Null when `text` is not one (a status outside 200..599, a length above `max_length`, a header value
// with a control character).
std::optional<AnswerHead> read_answer_head(std::string_view text, std::size_t max_length);

// The content type an answer goes out with: the PC's own when it is an image (PNG, JPEG, GIF, WebP),
// JSON or plain text, else "application/octet-stream" as an attachment.
struct ForwardedType {
  std::string content_type;
  bool attachment = false;
};
ForwardedType forwarded_type(std::string_view content_type);

}  // namespace velmora::relay
