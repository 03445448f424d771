#pragma once
#include <cstddef>
#include <string>

namespace velmora {

// `count` bytes from the operating system's cryptographically secure source.
std::string secure_random_bytes(std::size_t count);
// A random UUID version 4 in lower-case hexadecimal without dashes (32 digits).
std::string uuid4_hex();
// The leading `digits` hexadecimal digits of a fresh UUID v4: 12 for sessions, 10 for events and images.
std::string new_id(std::size_t digits);

}  // namespace velmora
