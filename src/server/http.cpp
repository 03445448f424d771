#include "server/http.hpp"

namespace velmora::server {

boost::asio::awaitable<void> write_answer_to(boost::beast::tcp_stream& stream, http::verb method, Response& answer) {
  if (method != http::verb::head) {
    co_await write_answer(stream, answer);
    co_return;
  }
  http::response<http::empty_body> headers{answer.base()};
  if (answer.result() != http::status::not_modified) headers.content_length(answer.body().size());
  co_await write_answer(stream, headers);
}

Response make_response(const Request& request, http::status status, std::string body,
                       std::string_view content_type) {
  Response response{status, request.version()};
  add_server_headers(response);
  response.set(http::field::content_type, content_type);
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

void add_server_headers(Response& response) {
  response.set(http::field::server, "Velmora");
  response.set(http::field::access_control_allow_origin, "*");
  response.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
}

Response json_response(const Request& request, const Json& body) {
  return make_response(request, http::status::ok, json::compact(body), "application/json");
}

std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace velmora::server
