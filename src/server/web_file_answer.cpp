#include "server/web_file_answer.hpp"

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "server/http.hpp"
#include "server/web_folder.hpp"
#include "util/files.hpp"

namespace velmora::server {

namespace fs = std::filesystem;

namespace {

// The encoded variants the build may write beside a file, in the order of preference.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kCodings{{{"br", ".br"}, {"gzip", ".gz"}}};

struct FileFacts {
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  bool operator==(const FileFacts&) const = default;
};

std::optional<FileFacts> file_facts(const fs::path& file) {
  std::error_code size_error, time_error;
  FileFacts facts{fs::file_size(file, size_error), fs::last_write_time(file, time_error)};
  if (size_error || time_error) return std::nullopt;
  return facts;
}

std::string hex_sha256_128(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < 16; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// The strong ETag of a file: the first 128 bits of the SHA-256 of its bytes, quoted. Hashed once per
// path, size and modification time, so a reload reads no file at all and a changed file gets a new tag.
// One entry per file of the web folder that was asked for.
std::string file_tag(const fs::path& file, const FileFacts& facts) {
  struct Entry {
    FileFacts facts;
    std::string tag;
  };
  static std::mutex mutex;
  static std::unordered_map<std::string, Entry> tags;
  const std::string key = path_text(file);
  {
    std::lock_guard lock(mutex);
    auto found = tags.find(key);
    if (found != tags.end() && found->second.facts == facts) return found->second.tag;
  }
  std::string tag = '"' + hex_sha256_128(read_file(file)) + '"';
  std::lock_guard lock(mutex);
  tags[key] = Entry{facts, tag};
  return tag;
}

// Whether an If-None-Match value names `tag` (compared weakly, as the header asks) or is "*".
bool names_tag(std::string_view if_none_match, std::string_view tag) {
  for (std::string_view item : header_list(if_none_match)) {
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == tag) return true;
  }
  return false;
}

// If-None-Match decides when present; If-Modified-Since only without it.
bool still_fresh(const Request& request, std::string_view tag, std::chrono::sys_seconds modified) {
  if (auto tags = request.find(http::field::if_none_match); tags != request.end())
    return names_tag(tags->value(), tag);
  if (auto since = request.find(http::field::if_modified_since); since != request.end())
    if (auto time = parse_http_date(since->value())) return modified <= *time;
  return false;
}

}  // namespace

std::optional<Response> web_file_answer(const Request& request, const fs::path& web_dir, std::string_view url_path) {
  auto file = static_file(web_dir, url_path);
  if (!file) return std::nullopt;
  auto facts = file_facts(*file);
  if (!facts) return std::nullopt;

  // The representation to send: the first accepted variant that is not older than the original.
  fs::path chosen = *file;
  std::string_view coding;
  bool has_variants = false;
  const std::string_view accepted = request[http::field::accept_encoding];
  for (const auto& [name, suffix] : kCodings) {
    auto variant = static_file(web_dir, std::string(url_path) + std::string(suffix));
    auto variant_facts = variant ? file_facts(*variant) : std::nullopt;
    if (!variant_facts || variant_facts->modified < facts->modified) continue;
    has_variants = true;
    if (coding.empty() && accepts_encoding(accepted, name)) {
      chosen = *variant;
      coding = name;
    }
  }

  // A variant's tag is the original's with the coding added: it names the same content, encoded.
  std::string tag = file_tag(*file, *facts);
  if (!coding.empty()) tag.insert(tag.size() - 1, "-" + std::string(coding));
  const auto modified = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(facts->modified));

  const bool fresh = still_fresh(request, tag, modified);
  Response response = make_response(request, fresh ? http::status::not_modified : http::status::ok,
                                    fresh ? std::string() : read_file(chosen), content_type_for(*file));
  // A 304 tells no length: one would have to be the 200's, and it is not needed.
  if (fresh) response.content_length(boost::none);
  response.set(http::field::cache_control, "no-cache");
  response.set(http::field::etag, tag);
  response.set(http::field::last_modified, http_date(modified));
  if (has_variants) response.set(http::field::vary, "Accept-Encoding");
  if (!coding.empty()) response.set(http::field::content_encoding, coding);
  response.set("Content-Security-Policy", WEB_CLIENT_POLICY);
  return response;
}

}  // namespace velmora::server
