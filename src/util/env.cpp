#include "util/env.hpp"

#ifdef _WIN32
#include "util/wide.hpp"
#endif

#include <cctype>
#include <cstdlib>

namespace velmora {

#ifdef _WIN32
// Windows keeps the environment in UTF-16; its narrow copy is in the ANSI code page, which may not
// hold the user's characters.
std::optional<std::string> get_env(const std::string& name) {
  const wchar_t* value = ::_wgetenv(to_wide(name).c_str());
  if (!value) return std::nullopt;
  return to_utf8(value);
}
#else
std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}
#endif

std::optional<std::string> get_env_nonempty(const std::string& name) {
  auto value = get_env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::string expand_vars(std::string_view s) {
  auto is_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '%') {
      std::size_t end = s.find('%', i + 1);
      if (end != std::string_view::npos && end > i + 1) {
        if (auto value = get_env(std::string(s.substr(i + 1, end - i - 1)))) {
          out += *value;
          i = end + 1;
          continue;
        }
      }
    } else if (c == '$' && i + 1 < s.size()) {
      if (s[i + 1] == '{') {
        std::size_t end = s.find('}', i + 2);
        if (end != std::string_view::npos && end > i + 2) {
          if (auto value = get_env(std::string(s.substr(i + 2, end - i - 2)))) {
            out += *value;
            i = end + 1;
            continue;
          }
        }
      } else if (is_name(s[i + 1])) {
        std::size_t end = i + 1;
        while (end < s.size() && is_name(s[end])) ++end;
        if (auto value = get_env(std::string(s.substr(i + 1, end - i - 1)))) {
          out += *value;
          i = end;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace velmora
