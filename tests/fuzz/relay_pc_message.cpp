// What a PC sends the relay, as texts: each input is read both as a message of its main connection
// and as the head of its answer to a forwarded GET. Whatever the PC writes, an answer goes out with a
// type that cannot run as a page of the relay, and no header value carries a line break.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay/pc_messages.hpp"

using namespace velmora::relay;

namespace {

bool plain(std::string_view value) {
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

bool safe_type(std::string_view type) {
  for (std::string_view safe : {"image/png", "image/jpeg", "image/gif", "image/webp", "application/json", "text/plain"}) {
    std::string_view media = type.substr(0, type.find(';'));
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    if (media.size() != safe.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < media.size(); ++i) same = same && (media[i] | 0x20) == (safe[i] | 0x20);
    if (same) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto message = read_pc_message(text)) {
    if (message->kind == PcMessage::Kind::verifier) {
      if (message->value.size() != 64) std::abort();
      for (char c : message->value)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    } else if (message->value.empty()) {
      std::abort();
    }
  }

  constexpr std::size_t MAX_LENGTH = 64 * 1024 * 1024;
  if (auto head = read_answer_head(text, MAX_LENGTH)) {
    if (head->status < 200 || head->status > 599 || head->length > MAX_LENGTH) std::abort();
    if (!plain(head->content_type) || !plain(head->cache_control)) std::abort();
    ForwardedType type = forwarded_type(head->content_type);
    if (type.attachment ? type.content_type != "application/octet-stream" : !safe_type(type.content_type)) std::abort();
  }
  return 0;
}
