#include "config/secrets.hpp"

#include "platform/secrets.hpp"
#include "util/base64.hpp"

namespace velmora::config {

namespace {
// Prefixes of every platform: a value sealed elsewhere is recognised, and reads as empty here.
constexpr std::string_view KNOWN_PREFIXES[] = {"dpapi:", "aesgcm:"};
}  // namespace

std::string protect(std::string_view secret) {
  if (secret.empty()) return "";
  auto sealed = platform::seal_secret(secret);
  if (!sealed) return "";
  return std::string(platform::secret_prefix()) + base64::encode(*sealed);
}

std::string unprotect(std::string_view value) {
  if (value.empty()) return "";
  std::string_view own = platform::secret_prefix();
  if (value.starts_with(own)) {
    auto blob = base64::decode(value.substr(own.size()));
    if (!blob) return "";
    return platform::open_secret(*blob).value_or("");
  }
  for (std::string_view prefix : KNOWN_PREFIXES)
    if (value.starts_with(prefix)) return "";
  return std::string(value);
}

}  // namespace velmora::config
