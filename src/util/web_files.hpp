#pragma once
// Serving the built web client from a folder: finding a file safely, and its answer with validators.
// The program and the relay serve the same client this way. Every answer says "no-cache", so a browser
// asks again on each load, and carries validators (a strong ETag of the bytes, Last-Modified), so asking
// again costs a 304 without the body. A client that accepts Brotli or gzip gets the ".br" or ".gz" file
// the build wrote beside the original, unless that variant is older than the original (edited after the
// build).
#include <boost/beast/http.hpp>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::web {

// The folder "web" beside the program file `program` (the build tree, a portable install), else
// "../share/<package>/web" relative to it (a system install); nullopt when neither is a folder.
std::optional<std::filesystem::path> web_folder_beside(const std::filesystem::path& program,
                                                       std::string_view package);

// The regular file that the URL path names inside `web_dir`, by its canonical path, or nullopt when it
// lies outside the folder, is a folder, does not exist or the path holds a control character.
// Backslashes count as separators; "." and ".." are resolved.
std::optional<std::filesystem::path> static_file(const std::filesystem::path& web_dir, std::string_view url_path);

// The Content-Security-Policy of the web client's files. Everything comes from the host that serves
// the page (the program, or the relay);
// images also from data: and blob: (pictures chosen for a message), so that a picture in a model's
// answer cannot carry data to another host. WebSockets may go to any host only because 'self' does
// not cover ws:/wss: in every browser the phones run; with scripts from that host alone, nothing
// else opens one.
inline constexpr std::string_view WEB_CLIENT_POLICY =
    "default-src 'self'; img-src 'self' data: blob:; connect-src 'self' ws: wss:";

// The content type for a file name; ".js" is always "application/javascript".
std::string_view content_type_for(const std::filesystem::path& file);

// The answer for the file that `url_path` names in `web_dir` (checked by `static_file`), or nullopt
// when there is none. The caller adds its own headers (Server, CORS) and the connection's keep-alive.
std::optional<boost::beast::http::response<boost::beast::http::string_body>> web_file_answer(
    const boost::beast::http::request_header<>& request, const std::filesystem::path& web_dir,
    std::string_view url_path);

}  // namespace velmora::web
