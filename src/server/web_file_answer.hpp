#pragma once
// The answer for a file of the web client. Every answer says "no-cache", so a browser asks again on each
// load, and carries validators (a strong ETag of the bytes, Last-Modified), so asking again costs a 304
// without the body. A client that accepts Brotli or gzip gets the ".br" or ".gz" file the build wrote
// beside the original, unless that variant is older than the original (edited after the build).
#include <filesystem>
#include <optional>
#include <string_view>

#include "server/server.hpp"

namespace velmora::server {

// The answer for the file that `url_path` names in `web_dir` (checked by `static_file`), or nullopt
// when there is none.
std::optional<Response> web_file_answer(const Request& request, const std::filesystem::path& web_dir,
                                        std::string_view url_path);

}  // namespace velmora::server
