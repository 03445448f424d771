#include "tools/base/text.hpp"

#include "util/text.hpp"

namespace velmora::tools {

std::string truncate(std::string_view text, std::size_t limit) {
  std::size_t length = text::length(text);
  if (length <= limit) return std::string(text);
  std::size_t head = limit / 2;
  std::string out = text::head(text, head);
  // The count after a colon: the noun then needs no form of its own for the number.
  out += "\n\n... [пропущено символов: " + std::to_string(length - limit) + "] ...\n\n";
  out += text::tail(text, limit - head);
  return out;
}

}  // namespace velmora::tools
