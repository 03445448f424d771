// The HTTP routes, matched in order: the API endpoints (token required), "/", then static files.
#include <boost/asio/this_coro.hpp>

#include "agent/agent.hpp"
#include "screen/capture.hpp"
#include "server/auth.hpp"
#include "server/http.hpp"
#include "server/server.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/percent_encoding.hpp"
#include "util/web_files.hpp"

namespace velmora::server {

namespace asio = boost::asio;

namespace {
// An integer query parameter, or `fallback` when absent; throws for anything that is not a whole number.
int int_param(std::string_view target, std::string_view name, int fallback) {
  std::string value = query_param(target, name);
  if (value.empty()) return fallback;
  std::size_t used = 0;
  int number = std::stoi(value, &used);
  if (used != value.size()) throw std::invalid_argument("not an integer: " + value);
  return number;
}
}  // namespace

asio::awaitable<Response> Server::handle_http(const Request& request) {
  std::string_view target = request.target();
  std::string path = percent_decode(target_path(target), false);
  auto unauthorized = [&] { return make_response(request, http::status::unauthorized, "401: Unauthorized"); };
  auto not_allowed = [&] { return make_response(request, http::status::method_not_allowed, "405: Method Not Allowed"); };

  // A second start of the program asks the running one for its window: shown again from the tray or the
  // minimised state, or the web client in the browser where there is no window.
  if (path == "/api/window") {
    if (request.method() != http::verb::post) co_return not_allowed();
    if (!authorized(request)) co_return unauthorized();
    if (window_opener) window_opener();
    co_return json_response(request, Json{{"ok", true}});
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head) co_return not_allowed();
  auto not_found = [&] { return make_response(request, http::status::not_found, "404: Not Found"); };
  auto server_error = [&] { return make_response(request, http::status::internal_server_error, "500: Internal Server Error"); };

  if (path == "/ws") co_return make_response(request, http::status::bad_request, "400: WebSocket upgrade expected");

  if (path == "/api/status") {
    if (!authorized(request)) co_return unauthorized();
    co_return json_response(request, status_dict());
  }

  if (path == "/api/qr") {
    if (!authorized(request)) co_return unauthorized();
    std::string kind = query_param(target, "kind");
    auto text = pairing_payload(pairing_facts(), kind.empty() ? "app" : kind);
    // A code that would lead nowhere is not drawn.
    if (!text) co_return make_response(request, http::status::conflict, "409: no address of this code is reachable from another device");
    Response response = make_response(request, http::status::ok, qr_png(*text), "image/png");
    response.set(http::field::cache_control, "no-cache");
    co_return response;
  }

  if (path.starts_with("/api/image/")) {
    if (!authorized(request)) co_return unauthorized();
    std::string_view rest = std::string_view(path).substr(11);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) co_return not_found();
    auto session = agent_.find_session(rest.substr(0, slash));
    if (!session) co_return not_found();
    const std::string* data = session->images.find(rest.substr(slash + 1));
    if (!data || data->empty()) co_return not_found();
    auto bytes = base64::decode(*data);
    if (!bytes) co_return server_error();
    Response response = make_response(request, http::status::ok, std::move(*bytes), "image/jpeg");
    response.set(http::field::cache_control, "private, max-age=86400");
    co_return response;
  }

  if (path == "/api/screenshot.jpg") {
    if (!authorized(request)) co_return unauthorized();
    std::string jpeg;
    try {
      int width = int_param(target, "width", 1280);
      int quality = int_param(target, "quality", 60);
      jpeg = co_await screen::capture(width, quality);
    } catch (const std::exception& e) {
      log::warning("velmora.server", std::string("screenshot failed: ") + e.what());
      co_return server_error();
    }
    Response response = make_response(request, http::status::ok, std::move(jpeg), "image/jpeg");
    response.set(http::field::cache_control, "no-cache");
    co_return response;
  }

  // The API's paths are never files, however they are spelled ("/api/../index.html" included).
  if (path.starts_with("/api/")) co_return not_found();
  auto file = web::web_file_answer(request, web_dir_, path == "/" ? "/index.html" : path);
  if (!file && path == "/") co_return make_response(request, http::status::not_found, "404: the web client is not installed");
  if (!file) co_return not_found();
  add_server_headers(*file);
  file->keep_alive(request.keep_alive());
  co_return std::move(*file);
}

}  // namespace velmora::server
