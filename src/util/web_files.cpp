#include "util/web_files.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "util/http_fields.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::web {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using Request = http::request_header<>;
using Response = http::response<http::string_body>;

std::optional<fs::path> web_folder_beside(const fs::path& program, std::string_view package) {
  fs::path exe_dir = program.parent_path();
  for (fs::path candidate : {exe_dir / "web", exe_dir / ".." / "share" / to_path(package) / "web"}) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return fs::weakly_canonical(candidate, ec);
  }
  return std::nullopt;
}

std::optional<fs::path> static_file(const fs::path& web_dir, std::string_view url_path) {
  // No file name holds a control character; a NUL would end the name early for the system, which then
  // opens a file the checks below never saw under this name.
  if (std::any_of(url_path.begin(), url_path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return std::nullopt;
  std::string rest(url_path.starts_with('/') ? url_path.substr(1) : url_path);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  fs::path root = fs::absolute(web_dir).lexically_normal();
  fs::path target = (root / to_path(rest)).lexically_normal();
  std::string root_text = path_text(root);
  if (!root_text.empty() && root_text.back() == fs::path::preferred_separator) root_text.pop_back();
  std::string target_text = path_text(target);
  // Strictly inside: the folder's path followed by a separator (the folder itself does not count).
  if (!target_text.starts_with(root_text + static_cast<char>(fs::path::preferred_separator))) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return std::nullopt;
  // A link inside the folder must not lead out of it.
  fs::path real = fs::canonical(target, ec);
  fs::path real_root = fs::canonical(root, ec);
  if (ec || !path_text(real).starts_with(path_text(real_root) + static_cast<char>(fs::path::preferred_separator)))
    return std::nullopt;
  // The file's own name: every spelling the system takes for it (Windows drops trailing dots and
  // blanks) is then one file, with one type and one cache entry.
  return real;
}

std::string_view content_type_for(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> TYPES{{
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "application/javascript"},
      {".mjs", "application/javascript"}, {".css", "text/css"},    {".json", "application/json"},
      {".map", "application/json"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},         {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"}, {".webp", "image/webp"}, {".woff", "font/woff"},
      {".woff2", "font/woff2"},     {".ttf", "font/ttf"},          {".txt", "text/plain"},
      {".webmanifest", "application/manifest+json"}, {".wasm", "application/wasm"},
      {".apk", "application/vnd.android.package-archive"}, {".xml", "application/xml"},
  }};
  std::string extension = text::to_lower(path_text(file.extension()));
  for (const auto& [ext, type] : TYPES)
    if (ext == extension) return type;
  return "application/octet-stream";
}

namespace {

// The encoded variants the build may write beside a file, in the order of preference.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> CODINGS{{{"br", ".br"}, {"gzip", ".gz"}}};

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
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < 16; ++i) {
    hex += DIGITS[digest[i] >> 4];
    hex += DIGITS[digest[i] & 15];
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
  for (const auto& [name, suffix] : CODINGS) {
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
  Response response{fresh ? http::status::not_modified : http::status::ok, request.version()};
  response.set(http::field::content_type, content_type_for(*file));
  if (!fresh) response.body() = read_file(chosen);
  response.prepare_payload();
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

}  // namespace velmora::web
