// Secrets sealed with AES-256-GCM under a per-user key kept outside the application data folder,
// in $XDG_CONFIG_HOME/velmora/secret.key (mode 0600, folder 0700). The blob is nonce | ciphertext | tag.
#include "platform/secrets.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "util/env.hpp"
#include "util/ids.hpp"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {
// A sealed blob is 28 bytes longer than its text: 5 bytes of plain text give 12 + 5 + 16 = 33.
// Changing any of these sizes makes existing blobs and key files unreadable.
constexpr std::size_t KEY_SIZE = 32, NONCE_SIZE = 12, TAG_SIZE = 16;
// Mixed into the tag but not stored in the blob, so sealing and opening must use the same text; a
// changed value makes earlier blobs fail to open.
constexpr std::string_view ASSOCIATED = "Velmora";

// Without XDG_CONFIG_HOME the key goes under $HOME/.config, and without HOME under .config in the
// working directory.
fs::path key_path() {
  if (auto config = get_env_nonempty("XDG_CONFIG_HOME")) return fs::path(*config) / "velmora" / "secret.key";
  return fs::path(get_env("HOME").value_or(".")) / ".config" / "velmora" / "secret.key";
}

// A file of any length but 32 bytes counts as no key, so a damaged file is not used for
// encryption.
std::optional<std::string> read_key(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string key((std::istreambuf_iterator<char>(in)), {});
  if (key.size() != KEY_SIZE) return std::nullopt;
  return key;
}

// Creates the key once; a concurrent creator may win, and then its key is the one read back.
std::optional<std::string> load_or_create_key() {
  // Keeps threads of this process from creating keys side by side; other processes are dealt with
  // by link() below.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  fs::path path = key_path();
  if (auto key = read_key(path)) return key;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0700);
  fs::path temp = path;
  // In the same folder as the key, since a hard link cannot cross file systems, and under a fresh
  // name so that O_EXCL does not meet another creator's file.
  temp += "." + new_id(8) + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  std::string key = secure_random_bytes(KEY_SIZE);
  // The key gets its final name only once it is whole and flushed to disk, so a reader of that
  // path does not find half a key from here.
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (written) ::link(temp.c_str(), path.c_str());  // fails harmlessly when another process was first
  ::unlink(temp.c_str());
  // Reads the file rather than returning `key`: if another process linked first, its key is the
  // one that later opens must use.
  return read_key(path);
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
}  // namespace

std::string_view secret_prefix() { return "aesgcm:"; }

std::optional<std::string> seal_secret(std::string_view plain) {
  auto key = load_or_create_key();
  if (!key) return std::nullopt;
  // A fresh nonce for each call: GCM loses its protection when a nonce repeats under one key. It
  // need not be secret and travels at the front of the blob.
  std::string nonce = secure_random_bytes(NONCE_SIZE);
  std::string out = nonce;
  out.resize(NONCE_SIZE + plain.size() + TAG_SIZE);
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  // The update with a null output only authenticates ASSOCIATED; the next one writes ciphertext
  // after the nonce. The tag exists only after the final step, so it is fetched last.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(*key), bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(ASSOCIATED), ASSOCIATED.size()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes(out) + NONCE_SIZE, &len, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes(out) + NONCE_SIZE + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, bytes(out) + NONCE_SIZE + plain.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::string> open_secret(std::string_view blob) {
  // 28 bytes is the shortest blob, an empty secret; the check also keeps the size subtraction
  // below from wrapping.
  if (blob.size() < NONCE_SIZE + TAG_SIZE) return std::nullopt;
  // Does not create a key when there is none: a new one could not open an existing blob.
  auto key = read_key(key_path());
  if (!key) return std::nullopt;
  std::string_view nonce = blob.substr(0, NONCE_SIZE);
  std::string_view body = blob.substr(NONCE_SIZE, blob.size() - NONCE_SIZE - TAG_SIZE);
  std::string tag(blob.substr(blob.size() - TAG_SIZE));
  std::string plain(body.size(), '\0');
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  // The final step compares the tag, so it must be set before that. A wrong key or a changed byte
  // fails there, and the text decrypted so far is dropped.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(*key), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(ASSOCIATED), ASSOCIATED.size()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(body), static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &fin) != 1)
    return std::nullopt;
  return plain;
}

std::optional<fs::path> secret_key_file() { return key_path(); }

}  // namespace velmora::platform
