#include "velmora/handoff.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <iostream>
#include <string>

#include "config/config.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "util/log.hpp"
#include "velmora/browser.hpp"

namespace velmora {

namespace asio = boost::asio;

namespace {
// shown: the running program brought its window back (or opened its web client where it has none);
// answered: it answered, but knows no such request (an older version).
enum class Outcome { shown, answered, silent, foreign };

// Asks our own user's running program for its window; what it answered within three seconds.
Outcome ask_for_window(int port, const std::string& token, std::string& refusal) {
  Outcome outcome = Outcome::silent;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        net::ClientOptions options;
        options.max_retries = 0;
        options.proxy = net::ProxySettings{};  // the program is on this PC
        options.same_user_only = true;
        net::HttpClient client(options);
        net::Request window;
        window.method = boost::beast::http::verb::post;
        window.url = "http://127.0.0.1:" + std::to_string(port) + "/api/window?token=" + token;
        net::Response response = co_await client.send(std::move(window));
        outcome = response.status() == 200 ? Outcome::shown : Outcome::answered;
        response.close();
      },
      [&](std::exception_ptr failure) {
        try {
          if (failure) std::rethrow_exception(failure);
        } catch (const net::NetError& e) {
          if (e.kind() == net::NetError::Kind::foreign) {
            outcome = Outcome::foreign;
            refusal = e.what();
          }
        } catch (const std::exception&) {
        }
      });
  io.run_for(std::chrono::seconds(3));
  return outcome;
}
}  // namespace

int hand_off_to_running_instance() {
  try {
    config::Config cfg;
    const int port = cfg.port();
    const std::string token = cfg.token();
    std::string refusal;
    switch (ask_for_window(port, token, refusal)) {
      case Outcome::shown:
        return 0;
      case Outcome::answered:
        open_web_client(port, token);
        return 0;
      case Outcome::silent:
        return 0;
      case Outcome::foreign: {
        const std::string text = refusal + ": токен доступа ей не отправлен, веб-клиент не открыт.";
        log::error("velmora.main", text);
        std::cerr << APP_NAME << ": " << text << "\n";
        return 1;
      }
    }
  } catch (const std::exception&) {
    // Every other failure of the hand-off is silent.
  }
  return 0;
}

}  // namespace velmora
