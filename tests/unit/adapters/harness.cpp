/*
 * Runs a provider's coroutines to their end from plain test code. run_stream spawns consume on an
 * io_context of its own, blocks in run() and returns once the stream has finished, failed or been
 * cancelled; consume records events and provider errors in the Outcome, and the completion handler
 * catches what escapes it. The remaining functions build the records, histories and replies that
 * the tests feed in.
 */
#include "harness.hpp"

#include <boost/asio/use_future.hpp>

namespace velmora::testing {

namespace asio = boost::asio;

std::string Outcome::texts() const {
  std::string all;
  for (const Json& event : events)
    if (event["type"] == "text") all += event["text"].get<std::string>();
  return all;
}

std::vector<Json> Outcome::without_texts() const {
  std::vector<Json> rest;
  for (const Json& event : events)
    if (event["type"] != "text") rest.push_back(event);
  return rest;
}

namespace {

// History and system are taken by value, so the coroutine owns them; provider, outcome and stop
// are references and must live until the loop has run out.
asio::awaitable<void> consume(providers::Provider& provider, Json history, std::string system, Outcome& outcome,
                              int cancel_after_texts, asio::cancellation_signal& stop) {
  int texts = 0;
  providers::StreamHandler on_event = [&](Json event) -> asio::awaitable<void> {
    // Read before the event is moved away on the next line.
    bool is_text = event["type"] == "text";
    outcome.events.push_back(std::move(event));
    // The count is raised before it is compared, so it starts at 1 and the default of 0 never
    // cancels.
    if (is_text && ++texts == cancel_after_texts) stop.emit(asio::cancellation_type::terminal);
    co_return;
  };
  try {
    co_await provider.stream(system, history, on_event);
  } catch (const providers::RequestTooLarge& e) {
    outcome.error = e.what();
    // RequestTooLarge is caught ahead of the general ProviderError, so this flag gets set.
    outcome.too_large = true;
  } catch (const providers::ProviderError& e) {
    outcome.error = e.what();
  }
}

}  // namespace

Outcome run_stream(providers::Provider& provider, const Json& history, std::string system, int cancel_after_texts) {
  Outcome outcome;
  asio::io_context loop;
  asio::cancellation_signal stop;
  std::exception_ptr failure;
  asio::co_spawn(loop, consume(provider, history, system, outcome, cancel_after_texts, stop),
                 asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e) { failure = e; }));
  loop.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
      // An aborted operation is the expected end of a cancelled run; any other exception goes on
      // to the test.
      if (e.code() != asio::error::operation_aborted) throw;
      outcome.cancelled = true;
    }
  }
  return outcome;
}

std::vector<std::string> run_list_models(providers::Provider& provider, std::string* error) {
  asio::io_context loop;
  auto future = asio::co_spawn(loop, provider.list_models(), asio::use_future);
  // The loop must run before get(), which would otherwise wait on this same thread for a result
  // that nothing produces.
  loop.run();
  try {
    return future.get();
  } catch (const std::exception& e) {
    if (!error) throw;
    *error = e.what();
    return {};
  }
}

config::ResolvedProvider record(std::string protocol, std::string base_url, std::string model, std::string api_key,
                                std::string title) {
  config::ResolvedProvider cfg;
  cfg.id = "test";
  cfg.title = std::move(title);
  cfg.protocol = std::move(protocol);
  cfg.api_key = std::move(api_key);
  cfg.base_url = std::move(base_url);
  cfg.model = std::move(model);
  return cfg;
}

Json ping_history() {
  return Json::array({{{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", "ping"}}})}}});
}

std::vector<std::string> split_every(const std::string& text, std::size_t size) {
  std::vector<std::string> pieces;
  // Cuts by bytes, so a UTF-8 character may be split: "abcdefgh" by 3 gives "abc", "def", "gh". An
  // empty text gives no pieces, and size must be above 0 for the loop to advance.
  for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
  return pieces;
}

Reply sse_reply(const std::string& body, std::size_t size) { return Reply::sse(split_every(body, size)); }

}  // namespace velmora::testing
