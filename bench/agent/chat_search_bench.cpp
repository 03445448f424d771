// What a search over the chats that finds nothing costs the loop: it reads message texts up to its
// bound (MAX_SEARCH_TEXT); 200 chats of 40 answers of about 1 KB of Cyrillic each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "agent/agent.hpp"
#include "util/ids.hpp"

namespace velmora::agent {
namespace {

namespace fs = std::filesystem;

void BM_SearchToItsBound(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("velmora-bench-" + new_id(12));
  fs::create_directories(dir);
  boost::asio::io_context loop;
  config::Config cfg(dir / "config.json");
  Agent agent(loop.get_executor(), cfg, providers::make_provider, dir / "sessions");
  std::string text;
  while (text.size() < 1024) text += "Погода в Москве сегодня ясная, ветер северный. ";
  for (int chat = 0; chat < 200; ++chat) {
    auto session = agent.new_session();
    for (int i = 0; i < 40; ++i)
      session->events.push_back({{"id", new_id(10)}, {"t", 1.0}, {"kind", "assistant"}, {"text", text}});
  }
  bool partial = false;
  for (auto _ : state) partial = agent.search_sessions("щавель")["partial"].get<bool>();
  state.counters["partial"] = partial;
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::min<std::size_t>(MAX_SEARCH_TEXT, 200 * 40 * text.size())));
  fs::remove_all(dir);
}
BENCHMARK(BM_SearchToItsBound)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::agent

BENCHMARK_MAIN();
