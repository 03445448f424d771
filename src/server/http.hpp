#pragma once
// Small pieces of HTTP answering shared by the routes.
#include "server/server.hpp"

namespace velmora::server {

inline constexpr std::size_t MAX_BODY = 64 * 1024 * 1024;

// A response with the CORS headers every answer carries.
Response make_response(const Request& request, http::status status, std::string body = {},
                       std::string_view content_type = "text/plain; charset=utf-8");
Response json_response(const Request& request, const Json& body);
// The path of a request target without its query.
std::string_view target_path(std::string_view target);

}  // namespace velmora::server
