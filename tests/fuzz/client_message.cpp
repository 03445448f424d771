// Client messages with arbitrary content, each line of the input one WebSocket text message, through
// the server's whole path: reading, parsing, the dispatcher and its replies, the error record. The
// agent behind it is the real one with a scripted model and a session folder of its own. Message types
// that act on the PC itself are left out: tool runs (quick actions), direct input, screen capture,
// the quick tunnel and the relay (tunnel.*, and config.set of the "access" section), the firewall
// rule and autostart.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <set>

#include "agent/agent.hpp"
#include "fuzz_support.hpp"
#include "server/server.hpp"
#include "util/files.hpp"

using namespace velmora;
namespace asio = boost::asio;

namespace {

constexpr std::size_t MAX_MESSAGES = 8;

// Answers every request with one text and the end; lists two models.
class ScriptedProvider : public providers::Provider {
 public:
  using Provider::Provider;
  asio::awaitable<void> stream(std::string, const Json&, providers::StreamHandler on_event) override {
    co_await on_event(providers::text_event("OK"));
    co_await on_event(providers::done_event("end_turn"));
  }
  asio::awaitable<std::vector<std::string>> list_models() override { co_return std::vector<std::string>{"m1", "m2"}; }
};

// Gives the messages, then the end of the connection; keeps what the server writes.
class ScriptedConnection : public net::MessageConnection {
 public:
  explicit ScriptedConnection(std::deque<std::string> messages) : messages_(std::move(messages)) {}
  asio::awaitable<std::optional<net::WireMessage>> read() override {
    if (messages_.empty()) co_return std::nullopt;
    net::WireMessage message{false, std::move(messages_.front())};
    messages_.pop_front();
    co_return message;
  }
  asio::awaitable<void> write_text(std::string_view text) override {
    written += text.size();
    co_return;
  }
  asio::awaitable<void> write_binary(std::string_view bytes) override {
    written += bytes.size();
    co_return;
  }
  asio::awaitable<void> ping() override { co_return; }
  asio::awaitable<void> close() override { co_return; }
  void abort() override {}
  void on_pong(std::function<void()>) override {}

  std::size_t written = 0;

 private:
  std::deque<std::string> messages_;
};

bool acts_on_the_pc(const Json& message) {
  static const std::set<std::string> types = {"quick",        "input",           "screen.start", "tunnel.start",
                                              "tunnel.stop",  "firewall.allow",  "autostart"};
  if (!message.is_object()) return false;  // the server skips it
  const Json type = message.value("type", Json());
  if (!type.is_string()) return false;
  if (types.contains(type.get<std::string>())) return true;
  const Json patch = message.value("patch", Json());
  return type == "config.set" && patch.is_object() && patch.contains("access");
}

const std::string& settings_text() {
  static const std::string text = [] {
    auto file = fuzz::fresh_folder("template") / "config.json";
    config::Config cfg(file);
    cfg.update({{"providers", {{"openai", {{"api_key", "sk-test"}, {"model", "gpt-test"}}}}}});
    return read_file(file);
  }();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::deque<std::string> messages;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty() && messages.size() < MAX_MESSAGES) {
    std::size_t end = std::min(input.find('\n'), input.size());
    std::string line(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
    if (acts_on_the_pc(json::parse_or_discarded(line))) return 0;
    messages.push_back(std::move(line));
  }

  auto folder = fuzz::fresh_folder("server");
  write_file_atomic(folder / "config.json", settings_text());
  asio::io_context loop;
  config::Config cfg(folder / "config.json");
  agent::Agent agent(
      loop.get_executor(), cfg,
      [](const config::ResolvedProvider& record, const config::AgentSettings& settings) {
        return std::make_unique<ScriptedProvider>(record, settings);
      },
      folder / "sessions");
  server::Server server(cfg, agent);
  auto connection = std::make_shared<ScriptedConnection>(std::move(messages));
  bool served = false;
  asio::co_spawn(loop, server.serve(connection), [&served](std::exception_ptr failure) {
    served = true;
    if (failure) std::rethrow_exception(failure);
  });
  while (!served && loop.run_one() > 0) {
  }
  // The runs the messages began end at once with the scripted model; what is left are the server's
  // pauses before its clean-ups (seconds long), which would make each input cost seconds.
  loop.run_for(std::chrono::milliseconds(50));
  return 0;
}
