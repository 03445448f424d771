// The agent's own overhead: events per second through a run step and through `emit` to a listener,
// and the save of a session holding 50 MB of images (its copy, its text, its file) against writing the
// same bytes raw. save_stall.py beside it measures what a save costs the real program's loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/agent.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"

namespace velmora::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr int PIECES = 200;  // text pieces of one model answer

// Answers every request with PIECES short text pieces and the end of the turn.
class ScriptedProvider : public providers::Provider {
 public:
  using Provider::Provider;
  asio::awaitable<void> stream(std::string, const Json&, providers::StreamHandler on_event) override {
    for (int i = 0; i < PIECES; ++i) co_await on_event(providers::text_event("word "));
    co_await on_event(providers::done_event("end_turn"));
  }
};

struct Bench {
  Bench() : dir(fs::temp_directory_path() / ("velmora-bench-" + new_id(12))) {
    fs::create_directories(dir);
    cfg = std::make_unique<config::Config>(dir / "config.json");
    // A provider without key: no secret is sealed, so nothing is written outside `dir`.
    cfg->update({{"active_provider", "ollama"}, {"providers", {{"ollama", {{"model", "bench"}}}}}});
    agent = std::make_unique<Agent>(
        loop.get_executor(), *cfg,
        [](const config::ResolvedProvider& record, const config::AgentSettings& settings) {
          return std::make_unique<ScriptedProvider>(record, settings);
        },
        dir / "sessions");
    agent->subscribe([this](const Json& message) -> asio::awaitable<void> {
      delivered += message.size();
      co_return;
    });
  }
  ~Bench() {
    agent.reset();
    fs::remove_all(dir);
  }

  fs::path dir;
  asio::io_context loop;
  std::unique_ptr<config::Config> cfg;
  std::unique_ptr<Agent> agent;
  std::size_t delivered = 0;
};

// One run of one step: "user", "run.start", "assistant.start", PIECES deltas, "assistant", "run.end",
// with the session saved at the end.
void BM_RunStep(benchmark::State& state) {
  Bench bench;
  std::string sid = bench.agent->new_session()->id;
  for (auto _ : state) {
    bench.agent->find_session(sid)->history = Json::array();  // keep the session small
    bench.agent->find_session(sid)->events = Json::array();
    bench.agent->submit(sid, "go");
    bench.loop.restart();
    bench.loop.run();
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * (PIECES + 5),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunStep)->Unit(benchmark::kMillisecond);

// `emit` alone: one stored event to one listener.
void BM_Emit(benchmark::State& state) {
  Bench bench;
  auto session = bench.agent->new_session();
  constexpr int BATCH = 1000;
  for (auto _ : state) {
    session->events = Json::array();
    asio::co_spawn(
        bench.loop,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < BATCH; ++i) co_await bench.agent->emit(*session, "assistant.delta", Json::object(), true);
        },
        asio::detached);
    bench.loop.restart();
    bench.loop.run();
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * BATCH, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Emit)->Unit(benchmark::kMillisecond);

// A session with 50 MB of screenshots (50 images of 1 MB of Base64), each held in a tool result of the
// history and in the image map, as the agent keeps them.
std::shared_ptr<Session> big_session(const fs::path& dir) {
  auto session = std::make_shared<Session>();
  session->id = new_id(12);
  session->dir = dir;
  std::string data(1 << 20, 'A');
  for (int i = 0; i < 50; ++i) {
    data[i] = 'B';  // distinct images
    Json image = {{"media_type", "image/jpeg"}, {"data", data}};
    session->history.push_back({{"role", "tool"},
                                {"results", Json::array({Json{{"tool_use_id", "call_" + std::to_string(i)},
                                                              {"name", "screenshot"},
                                                              {"content", "Screenshot taken."},
                                                              {"is_error", false},
                                                              {"images", Json::array({image})}}})}});
    session->images.add(new_id(10), data);
  }
  return session;
}

void BM_SaveSession50MB(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("velmora-bench-" + new_id(12));
  auto session = big_session(dir);
  for (auto _ : state) session->write();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(session->file())));
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveSession50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The copy a save takes on the loop before the save thread writes it (fresh memory each time).
void BM_SnapshotSession50MB(benchmark::State& state) {
  auto session = big_session(fs::temp_directory_path());
  for (auto _ : state) {
    auto copy = std::make_shared<const Session>(*session);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SnapshotSession50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SerializeSession50MB(benchmark::State& state) {
  auto session = big_session(fs::temp_directory_path());
  std::size_t size = 0;
  for (auto _ : state) size = session->to_text().size();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_SerializeSession50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes written the way a save writes them (sibling, flush to disk, rename), without JSON.
void BM_WriteSameBytesAtomic(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("velmora-bench-" + new_id(12));
  std::string bytes = big_session(dir)->to_text();
  for (auto _ : state) write_file_atomic(dir / "raw.json", bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteSameBytesAtomic)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes through a plain stream, neither flushed to disk nor renamed.
void BM_WriteSameBytesPlain(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("velmora-bench-" + new_id(12));
  fs::create_directories(dir);
  std::string bytes = big_session(dir)->to_text();
  for (auto _ : state) {
    std::ofstream out(dir / "raw.json", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteSameBytesPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora::agent

BENCHMARK_MAIN();
