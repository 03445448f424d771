#pragma once
// Conversion of one secret between memory (clear text) and the settings file (a protected value).
#include <string>
#include <string_view>

namespace velmora::config {

// "" for an empty secret; otherwise the platform's prefix and the standard Base64 of the sealed bytes.
// A secret that cannot be protected gives "" so that it is never written in clear.
std::string protect(std::string_view secret);
// "" for an empty value; a value without a known prefix is clear text and returned unchanged;
// a protected value that cannot be opened (other user, other machine, damage) gives "".
std::string unprotect(std::string_view value);

}  // namespace velmora::config
