/*
 * Turns transport failures and error answers into the calling adapter's own failures; exceptions
 * other than NetError pass through unchanged.
 */
#include "providers/exchange.hpp"

#include "providers/adapter_support.hpp"

namespace velmora::providers {

boost::asio::awaitable<net::Response> send_request(net::HttpClient& client, net::Request request, const Failure& no_connection) {
  try {
    co_return co_await client.send(std::move(request));
  } catch (const net::NetError& e) {
    throw no_connection(e.what());
  }
}

boost::asio::awaitable<std::string> error_body(net::Response& response, const Failure* broken) {
  try {
    co_return co_await response.read_all();
  } catch (const net::NetError& e) {
    // Without `broken` the failed read is dropped and control falls through to the empty string
    // below.
    if (broken) throw (*broken)(e.what());
  }
  co_return std::string();
}

std::string status_failure(unsigned status, std::string_view body) {
  return "ошибка " + std::to_string(status) + ": " + error_message(body);
}

}  // namespace velmora::providers
