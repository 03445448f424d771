#include "velmora/mcp_bridge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "config/config.hpp"
#include "config/paths.hpp"
#include "net/http_client.hpp"
#include "providers/sse.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr const char* MCP_OFF = "в Velmora AI выключен доступ по MCP. Включите его в программе: Настройки → MCP.";

class Bridge {
 public:
  Bridge(config::LocalAccess access, std::filesystem::path settings)
      : access_(std::move(access)), settings_(std::move(settings)), client_(client_options()) {
    const bool ipv6 = access_.host.find(':') != std::string::npos;
    url_ = "http://" + (ipv6 ? "[" + access_.host + "]" : access_.host) + ":" + std::to_string(access_.port) + "/mcp";
  }

  asio::io_context& io() { return io_; }
  std::optional<int> exit_status() const { return exit_status_; }

  // Whether the program answers at all, and lets this bridge in: a GET that an open MCP door refuses with 405.
  asio::awaitable<void> check_program() {
    try {
      net::Request probe = request(http::verb::get, "");
      net::Response response = co_await client_.send(std::move(probe));
      report_refusal(response.status());
    } catch (const net::NetError& e) {
      transport_failed(e);
    } catch (const std::exception&) {
      not_running();
    }
    if (!exit_status_) start_reading();
  }

 private:
  static net::ClientOptions client_options() {
    net::ClientOptions options;
    options.max_retries = 0;
    options.proxy = net::ProxySettings{};  // the program is on this PC
    options.same_user_only = true;         // the token goes to no one else's listener
    options.timeouts.connect = std::chrono::seconds(5);
    // A tool call's stream carries a comment at least every 15 s while it waits or runs.
    options.timeouts.read = std::chrono::minutes(2);
    return options;
  }

  net::Request request(http::verb method, std::string body) const {
    net::Request out{.method = method, .url = url_, .headers = {}, .body = std::move(body)};
    out.headers.emplace_back("Authorization", "Bearer " + access_.mcp_token);
    out.headers.emplace_back("Accept", "application/json, text/event-stream");
    if (method == http::verb::post) out.headers.emplace_back("Content-Type", "application/json");
    if (!session_id_.empty()) out.headers.emplace_back("Mcp-Session-Id", session_id_);
    if (!protocol_version_.empty()) out.headers.emplace_back("MCP-Protocol-Version", protocol_version_);
    return out;
  }

  void fail(const std::string& text) {
    if (exit_status_) return;
    std::cerr << "velmora --mcp: " << text << std::endl;
    exit_status_ = 1;
    io_.stop();
  }

  void not_running() {
    fail("Velmora AI не запущена или не отвечает на " + access_.host + ":" + std::to_string(access_.port) +
         ". Запустите программу и подключите MCP-клиент снова.");
  }

  void transport_failed(const net::NetError& failure) {
    if (failure.kind() == net::NetError::Kind::foreign)
      fail(std::string(failure.what()) + ": токен доступа ей не отправлен. Запустите Velmora AI и подключите MCP-клиент снова.");
    else
      not_running();
  }

  // True when the status ends the bridge (said on the error stream).
  bool report_refusal(unsigned status) {
    if (status == 401)
      fail("Velmora AI не приняла токен MCP из " + path_text(settings_) +
           ". Если токен сменили, подключите MCP-клиент снова.");
    else if (status == 403)
      fail(MCP_OFF);
    return status == 401 || status == 403;
  }

  void write_line(const Json& message) {
    const std::string line = json::compact(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  // Lines of standard input come from a thread of their own, in order, to this loop.
  void start_reading() {
    std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) {
        asio::post(io_, [this, line] {
          ++in_flight_;
          asio::co_spawn(io_, forward(line), asio::detached);
        });
      }
      asio::post(io_, [this] {
        input_ended_ = true;
        if (in_flight_ == 0) asio::co_spawn(io_, finish(), asio::detached);
      });
    }).detach();
  }

  asio::awaitable<void> forward(std::string line) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      Json message = json::parse_or_discarded(line);
      if (message.is_discarded()) {
        Json refusal = {{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "Parse error"}}}};
        write_line(refusal);
      } else {
        try {
          co_await deliver(message, true);
        } catch (const net::NetError& e) {
          transport_failed(e);
        } catch (const std::exception& e) {
          fail(std::string("обмен с Velmora AI не удался: ") + e.what());
        }
      }
    }
    if (--in_flight_ == 0 && input_ended_) co_await finish();
  }

  static bool is_initialize(const Json& message) {
    return message.is_object() && message.value("method", Json()) == "initialize";
  }

  asio::awaitable<void> deliver(const Json& message, bool may_reopen) {
    if (is_initialize(message)) initialize_ = message;
    net::Request posted = request(http::verb::post, json::compact(message));
    net::Response response = co_await client_.send(std::move(posted));
    const unsigned status = response.status();
    if (report_refusal(status)) co_return;
    if (status == 404 && may_reopen && !session_id_.empty() && !initialize_.is_null() && !is_initialize(message)) {
      // The program forgot the session (it restarted): open a new one as the client did, then repeat.
      response.close();
      co_await reopen();
      co_await deliver(message, false);
      co_return;
    }
    if (status == 202) co_return;
    if (status == 200 && response.header("content-type").starts_with("text/event-stream")) {
      providers::SseReader reader;
      for (;;) {
        std::string piece = co_await response.read_some();
        if (piece.empty()) break;
        for (const providers::SseEvent& event : reader.feed(piece)) {
          Json answer = json::parse_or_discarded(event.data);
          if (answer.is_object()) write_line(answer);
        }
      }
      co_return;
    }
    std::string body = co_await response.read_all();
    Json answer = json::parse_or_discarded(body);
    if (status == 200 && answer.is_object()) {
      if (is_initialize(message)) note_session(response, answer);
      write_line(answer);
    } else if (message.is_object() && message.contains("id") && message.contains("method")) {
      // The request's own failure, so that the client stops waiting for it.
      Json error = answer.is_object() && answer.contains("error") ? answer["error"] : Json();
      if (!error.is_object()) error = {{"code", -32603}, {"message", "HTTP " + std::to_string(status)}};
      Json failure = {{"jsonrpc", "2.0"}, {"id", message["id"]}, {"error", error}};
      write_line(failure);
    }
  }

  void note_session(const net::Response& response, const Json& answer) {
    session_id_ = response.header("mcp-session-id");
    const Json result = answer.value("result", Json());
    const Json version = result.is_object() ? result.value("protocolVersion", Json()) : Json();
    protocol_version_ = version.is_string() ? version.get<std::string>() : "";
  }

  asio::awaitable<void> reopen() {
    session_id_.clear();
    protocol_version_.clear();
    net::Request opening = request(http::verb::post, json::compact(initialize_));
    net::Response opened = co_await client_.send(std::move(opening));
    if (report_refusal(opened.status())) co_return;
    std::string body = co_await opened.read_all();
    Json answer = json::parse_or_discarded(body);
    if (opened.status() != 200 || !answer.is_object()) {
      fail("Velmora AI не открыла MCP-сеанс заново (HTTP " + std::to_string(opened.status()) + ").");
      co_return;
    }
    note_session(opened, answer);
    Json initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
    net::Request noting = request(http::verb::post, json::compact(initialized));
    net::Response noted = co_await client_.send(std::move(noting));
    noted.close();
  }

  // The client closed its end: the session ends with it.
  asio::awaitable<void> finish() {
    if (!session_id_.empty()) {
      try {
        net::Request ending = request(http::verb::delete_, "");
        net::Response ended = co_await client_.send(std::move(ending));
        ended.close();
      } catch (const std::exception&) {
        // The program may be gone already.
      }
    }
    if (!exit_status_) exit_status_ = 0;
    io_.stop();
  }

  asio::io_context io_;
  config::LocalAccess access_;
  std::filesystem::path settings_;
  net::HttpClient client_;
  std::string url_;
  std::string session_id_;
  std::string protocol_version_;
  Json initialize_;  // repeated when the program has forgotten the session
  int in_flight_ = 0;
  bool input_ended_ = false;
  std::optional<int> exit_status_;
};

}  // namespace

int run_mcp_bridge() {
  const std::filesystem::path settings = config::CONFIG_PATH();
  std::optional<config::LocalAccess> access;
  try {
    access = config::read_local_access(settings);
  } catch (const std::exception&) {
  }
  if (!access) {
    std::cerr << "velmora --mcp: Velmora AI не запущена: нет настроек с токеном в " << path_text(settings)
              << ". Запустите программу и включите MCP в её настройках.\n";
    return 1;
  }
  if (access->mcp_token.empty()) {
    // MCP was never enabled, so there is no token to present yet.
    std::cerr << "velmora --mcp: " << MCP_OFF << "\n";
    return 1;
  }
  Bridge bridge(std::move(*access), settings);
  auto work = asio::make_work_guard(bridge.io());
  asio::co_spawn(bridge.io(), bridge.check_program(), asio::detached);
  bridge.io().run();
  std::fflush(stdout);
  std::cerr.flush();
  // The thread reading standard input may still wait in a read: end without unwinding under it.
  std::_Exit(bridge.exit_status().value_or(1));
}

}  // namespace velmora
