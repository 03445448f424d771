/*
 * Turns JSON text from a PC into typed values, and picks the content type its answers may carry.
 * Both readers check each field's type and range before converting it, so a malformed field gives
 * null, not an exception from the conversion. Unknown extra fields are ignored.
 */
#include "relay/pc_messages.hpp"

#include <algorithm>
#include <array>

#include "util/json.hpp"

namespace velmora::relay {

namespace {

// A header value the relay may write: no line breaks or other control characters.
bool plain_header_value(const Json& value) {
  if (!value.is_string()) return false;
  // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative and
  // count as control characters.
  for (char c : value.get_ref<const std::string&>())
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// True for empty text, so the caller checks the length itself.
bool lower_hex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::optional<PcMessage> read_pc_message(std::string_view text) {
  Json message = json::parse_or_discarded(text);
  if (!message.is_object()) return std::nullopt;
  Json type = message.value("type", Json());
  if (type == "verifier") {
    Json digits = message.value("hmac", Json());
    if (!digits.is_string() || digits.get_ref<const std::string&>().size() != 64 || !lower_hex(digits.get<std::string>()))
      return std::nullopt;
    return PcMessage{PcMessage::Kind::verifier, digits.get<std::string>()};
  }
  if (type == "busy") {
    Json conn = message.value("conn", Json());
    if (!conn.is_string() || conn.get_ref<const std::string&>().empty()) return std::nullopt;
    return PcMessage{PcMessage::Kind::busy, conn.get<std::string>()};
  }
  return std::nullopt;
}

std::optional<AnswerHead> read_answer_head(std::string_view text, std::size_t max_length) {
  Json head = json::parse_or_discarded(text);
  if (!head.is_object() || head.value("type", Json()) != "answer") return std::nullopt;
  Json status = head.value("status", Json()), length = head.value("length", Json());
  // These two may be missing and then read as empty, while a missing status or length stays null
  // and fails the number checks below.
  Json type = head.value("content_type", Json("")), cache = head.value("cache_control", Json(""));
  // Negative and fractional numbers are not unsigned and fail here. The range is checked in 64
  // bits before narrowing: 4294967496 would otherwise become status 200 in a 32-bit unsigned.
  if (!status.is_number_unsigned() || status.get<std::uint64_t>() < 200 || status.get<std::uint64_t>() > 599 ||
      !length.is_number_unsigned() || length.get<std::uint64_t>() > max_length || !plain_header_value(type) ||
      !plain_header_value(cache))
    return std::nullopt;
  return AnswerHead{status.get<unsigned>(), length.get<std::size_t>(), type.get<std::string>(), cache.get<std::string>()};
}

ForwardedType forwarded_type(std::string_view content_type) {
  // SVG is left out: an image that is a document, with script of its own.
  static constexpr std::array<std::string_view, 6> SAFE = {"image/png", "image/jpeg", "image/gif", "image/webp",
                                                            "application/json", "text/plain"};
  // Parameters are ignored for the comparison: "Text/Plain ; charset=utf-8" is compared as
  // "Text/Plain". Without a semicolon, find gives npos and substr takes the whole text.
  std::string_view media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             // Only the left side is lowered, so the entries of SAFE must be written in lower
             // case.
             return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y;
           });
  };
  // A match returns the PC's original text, so parameters such as the charset survive.
  for (std::string_view safe : SAFE)
    if (same(media, safe)) return {std::string(content_type), false};
  return {"application/octet-stream", true};
}

}  // namespace velmora::relay
