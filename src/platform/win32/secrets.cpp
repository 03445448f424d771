// Secrets sealed with the data protection API: the blob opens only for the same Windows user on the
// same machine.
#include "platform/secrets.hpp"

#include <windows.h>
#include <dpapi.h>

#include <climits>

namespace velmora::platform {

namespace {
DATA_BLOB blob_of(std::string_view bytes) {
  return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return bytes;
}
}  // namespace

std::string_view secret_prefix() { return "dpapi:"; }

std::optional<std::string> seal_secret(std::string_view plain) {
  if (plain.size() > UINT_MAX) return std::nullopt;
  DATA_BLOB in = blob_of(plain), out{};
  if (!CryptProtectData(&in, L"Velmora", nullptr, nullptr, nullptr, 0, &out)) return std::nullopt;
  return take(out);
}

std::optional<std::string> open_secret(std::string_view blob) {
  if (blob.size() > UINT_MAX) return std::nullopt;
  DATA_BLOB in = blob_of(blob), out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return std::nullopt;
  return take(out);
}

std::optional<std::filesystem::path> secret_key_file() { return std::nullopt; }

}  // namespace velmora::platform
