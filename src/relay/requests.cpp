#include "relay/requests.hpp"

#include <boost/url/parse.hpp>
#include <iostream>

#include "util/http_fields.hpp"
#include "util/percent_encoding.hpp"

namespace velmora::relay {

namespace http = boost::beast::http;

namespace {

// Log lines show what strangers sent: anything but printable ASCII becomes "?".
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c < 0x20 || c > 0x7e) c = '?';
  return out;
}

}  // namespace

std::string token_cookie_name(std::string_view pc_id) { return "velmora_token_" + percent_encode(pc_id); }

std::optional<Asked> read_request(const http::request_header<>& request) {
  auto target = boost::urls::parse_origin_form(request.target());
  if (!target) return std::nullopt;
  Asked asked;
  asked.path = target->path();
  asked.encoded_path.assign(target->encoded_path().data(), target->encoded_path().size());
  for (auto param : target->params()) asked.query[param.key] = param.value;
  asked.pc = asked.query[asked.path.starts_with("/api/") ? "pc" : "id"];
  asked.token = phone_token(request, asked.pc, asked.query["token"]);
  return asked;
}

std::string phone_token(const http::request_header<>& request, std::string_view pc_id, std::string_view query_token) {
  std::string cookie = pc_id.empty() ? "" : web::cookie_value(request[http::field::cookie], token_cookie_name(pc_id));
  if (!cookie.empty() && web::same_origin(request[http::field::origin], request[http::field::host]))
    return percent_decode(cookie, false);
  return std::string(query_token);
}

void log_request(std::string_view address, std::string_view method, std::string_view path, std::string_view pc,
                 unsigned status) {
  std::string line = printable(address) + ' ' + printable(method) + ' ' + printable(path);
  if (!pc.empty()) line += " pc=" + printable(pc);
  std::cout << line << ' ' << status << std::endl;
}

}  // namespace velmora::relay
