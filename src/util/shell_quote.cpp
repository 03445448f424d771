/*
 * Builds a quoted word for either shell: sh can express every quote, while cmd refuses what it
 * cannot hold.
 */
#include "util/shell_quote.hpp"

#include <stdexcept>

namespace velmora {

std::string quote_for_sh(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    // Closes the quotes, adds an escaped quote and reopens them.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string quote_for_cmd(std::string_view word) {
  if (word.find_first_of("\"%\r\n") != std::string_view::npos)
    throw std::invalid_argument("a double quote, a percent sign or a line break cannot be quoted for cmd.exe");
  return "\"" + std::string(word) + "\"";
}

}  // namespace velmora
