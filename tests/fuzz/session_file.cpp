// A session file with arbitrary content: the agent's start loads it (or leaves it with a warning),
// lists it, shows its history and converts it for each model API, as the next message of that chat
// would; a session that loaded loads again from the file its save writes.
#include <boost/asio/io_context.hpp>
#include <cstdlib>

#include "agent/agent.hpp"
#include "fuzz_support.hpp"
#include "providers/anthropic.hpp"
#include "providers/gemini.hpp"
#include "providers/openai.hpp"
#include "util/files.hpp"

using namespace velmora;

namespace {

config::Config& settings() {
  static config::Config cfg(fuzz::fresh_folder("session-settings") / "config.json");
  return cfg;
}

// The conversions take the history as the run keeps it; a history of unexpected shape fails the run
// with a general failure, which is no finding.
template <typename Convert>
void convert(Convert&& fn) {
  try {
    fn();
  } catch (const nlohmann::json::exception&) {
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto folder = fuzz::fresh_folder("sessions");
  write_file_atomic(folder / "0123456789ab.json", std::string(reinterpret_cast<const char*>(data), size));
  boost::asio::io_context loop;
  agent::Agent agent(loop.get_executor(), settings(), providers::make_provider, folder);
  agent.list_sessions();
  for (const Json& meta : agent.list_sessions()) {
    std::string id = meta.at("id").get<std::string>();
    agent.history_events(id);
    auto session = agent.find_session(id);
    if (!session) std::abort();
    const Json& history = session->history;
    convert([&] { providers::OpenAIProvider::convert("system", history); });
    convert([&] { providers::AnthropicProvider::convert(history); });
    convert([&] { providers::GeminiProvider::convert(history); });
    // What the program writes back loads again: a save never loses the chat.
    write_file_atomic(folder / "again.json", session->to_text());
    agent::Session::load(folder / "again.json");
  }
  return 0;
}
