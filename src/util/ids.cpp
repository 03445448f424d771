/*
 * Takes random bytes from OpenSSL, sets the UUID's fixed bits and writes them as hexadecimal text,
 * which new_id cuts short.
 */
#include "util/ids.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace velmora {

std::string secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // Throws rather than hand out the zero bytes the string was filled with.
  if (count && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("secure random source failed");
  return bytes;
}

std::string uuid4_hex() {
  std::string raw = secure_random_bytes(16);
  raw[6] = static_cast<char>((raw[6] & 0x0f) | 0x40);  // version 4
  raw[8] = static_cast<char>((raw[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (unsigned char c : raw) {
    hex += HEX[c >> 4];
    hex += HEX[c & 15];
  }
  return hex;
}

// Twelve digits hold 48 random bits; the 13th is always the version digit 4.
std::string new_id(std::size_t digits) { return uuid4_hex().substr(0, digits); }

}  // namespace velmora
