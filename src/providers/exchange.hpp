#pragma once
// The part of a streamed exchange with a model API that the three adapters share: sending the request,
// reading an error answer's body, and pumping the answer's body through the adapter's stream reader.
// Each adapter names its own failures, so every failure here is made by the function it hands in.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "net/error.hpp"
#include "net/http_client.hpp"
#include "providers/provider.hpp"

namespace velmora::providers {

// Makes an adapter's error from the transport's reason.
using Failure = std::function<ProviderError(const std::string& reason)>;

// Sends `request` and waits for the head of the answer; a failed transport throws no_connection(reason).
boost::asio::awaitable<net::Response> send_request(net::HttpClient& client, net::Request request, const Failure& no_connection);

// The body of an error answer. A body that cannot be read is empty, or, when `broken` is given, throws
// (*broken)(reason).
boost::asio::awaitable<std::string> error_body(net::Response& response, const Failure* broken = nullptr);

// "ошибка {status}: {the service's message}".
std::string status_failure(unsigned status, std::string_view body);

// Feeds the answer's body to `reader` (feed, next, complete) and awaits `on_event` for each event it
// gives, until the reader is complete or the body ends, then closes the answer. A failed read throws
// broken(reason); what the reader gives at the end (its finish) is left to the adapter.
template <class Reader>
boost::asio::awaitable<void> pump_stream(net::Response& response, Reader& reader, StreamHandler& on_event, const Failure& broken) {
  while (!reader.complete()) {
    std::string piece;
    try {
      piece = co_await response.read_some();
    } catch (const net::NetError& e) {
      throw broken(e.what());
    }
    if (piece.empty()) break;
    reader.feed(piece);
    while (std::optional<Json> event = reader.next()) co_await on_event(std::move(*event));
  }
  response.close();
}

}  // namespace velmora::providers
