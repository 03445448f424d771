#pragma once
// Keyed hashes and comparisons of secrets (access tokens, relay keys, their verifiers).
#include <string>
#include <string_view>

namespace velmora {

// Compares in time that depends only on the lengths, so that a secret cannot be guessed piecewise.
bool constant_time_equal(std::string_view a, std::string_view b);

// HMAC-SHA256 of `message` keyed with `key`, as 64 lower-case hexadecimal digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

}  // namespace velmora
