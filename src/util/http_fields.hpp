#pragma once
// Reading and writing the values of HTTP header fields that the program and the relay serve with.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::web {

// A time as HTTP writes it ("Sun, 06 Nov 1994 08:49:37 GMT"), and back. Only this form is read, the one
// every current client sends; any other text gives nullopt (a date header one cannot read is ignored).
std::string http_date(std::chrono::sys_seconds time);
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

// The items of a comma-separated header value, each without the spaces and tabs around it.
std::vector<std::string_view> header_list(std::string_view value);

// Whether an Accept-Encoding value admits `coding` ("br", "gzip"): named with a q above 0, or covered by
// "*" with one and not named. Names are compared without case.
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

// The value of the cookie `name` in a Cookie header (quotes around it removed), or "" when absent.
std::string cookie_value(std::string_view cookies, std::string_view name);

// Whether an Origin header ("https://host:port") names the same host (and port) as the Host header,
// without case; an absent Origin (not a browser) counts as the same.
bool same_origin(std::string_view origin, std::string_view host);

}  // namespace velmora::web
