// How long a piece of the model's answer takes from the loopback server's write to the adapter's
// "text" event and to the agent's "assistant.delta" at a listener, for each adapter, beside the bare
// HTTP client reading the same stream.
//
//   stream_latency_bench [pieces=2000] [pause_us=1000]
//
// The server writes each text piece as one chunk of its own, a pause apart, and notes the time just
// before the write; the consumer notes when the piece arrives. Median and 99th percentile are printed.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "loopback_server.hpp"
#include "net/http_client.hpp"
#include "providers/anthropic.hpp"
#include "providers/gemini.hpp"
#include "providers/openai.hpp"
#include "util/ids.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using velmora::Json;
using velmora::testing::LoopbackServer;
using velmora::testing::RecordedRequest;
using velmora::testing::Reply;

// One API's answer as server-sent events, in three parts that script() joins. An empty head or
// tail means the API needs no framing there, and script() fills the slot with a comment line
// instead.
struct Stream {
  std::string head;                            // before the first text piece
  // Must embed the text so that it reaches the consumer unchanged, since piece_number() reads the
  // piece's number back out of it.
  std::string (*piece)(const std::string&);    // one text piece in the API's form
  std::string tail;                            // after the last
};

// The blank line at the end closes the event, so a parser can deliver the piece as soon as its
// chunk arrives, without waiting for the next one.
std::string openai_piece(const std::string& text) {
  return "data: " + velmora::json::compact({{"id", "c"}, {"object", "chat.completion.chunk"},
                                            {"choices", Json::array({{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}})}}) + "\n\n";
}
// This API names the event on a line of its own and repeats the name as "type" in the data; both
// have to agree with the block opened at index 0 in the head of ANTHROPIC.
std::string anthropic_piece(const std::string& text) {
  return "event: content_block_delta\ndata: " +
         velmora::json::compact({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}) + "\n\n";
}
// Events end in CRLF pairs here, unlike the other two forms, so this run also covers that line
// ending in the parser.
std::string gemini_piece(const std::string& text) {
  return "data: " + velmora::json::compact({{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", text}}})}}}, {"index", 0}}})}}) + "\r\n\r\n";
}

const Stream OPENAI{"", openai_piece, "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n"};
// The head holds two events but goes out as one piece, so it takes slot 0 alone and the text
// pieces still start at 1.
const Stream ANTHROPIC{
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"content\":[],\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}}\n\n"
    "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n",
    anthropic_piece,
    "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
    "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":9}}\n\n"
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"};
const Stream GEMINI{"", gemini_piece, ""};

// Send times by piece number, written by the server thread.
struct Timeline {
  // Guards the server thread's writes to `sent`. The consumer writes `received` on the thread that
  // runs the loop, without the lock.
  std::mutex mutex;
  // Both vectors are sized to pieces + 1 before the server starts and are indexed by piece number,
  // so slot 0 stays unused and no write reallocates them.
  std::vector<Clock::time_point> sent;
  // A slot still holding the default time point means that the piece was not seen; figures()
  // leaves it out.
  std::vector<Clock::time_point> received;
};

// The reply keeps a reference to `timeline`, so the timeline must outlive the server. The callers
// declare it before the server for that reason, as locals are destroyed in reverse order.
Reply script(const Stream& stream, int pieces, std::chrono::microseconds pause, Timeline& timeline) {
  // Piece 0 is the head; pieces 1..n carry "Привет i " (a little non-ASCII, as real answers); the last is the tail.
  std::vector<std::string> parts{stream.head.empty() ? std::string(": open\n\n") : stream.head};
  for (int i = 1; i <= pieces; ++i) parts.push_back(stream.piece("Привет " + std::to_string(i) + " "));
  // A line starting with a colon is a comment in server-sent events and yields no event. It keeps
  // the numbering the same for all three APIs: with 2000 pieces the tail is always part 2001.
  parts.push_back(stream.tail.empty() ? std::string(": end\n\n") : stream.tail);
  Reply reply = Reply::sse(std::move(parts));
  reply.pause = std::chrono::duration_cast<std::chrono::milliseconds>(pause);
  reply.before_piece = [&timeline, pieces](std::size_t i) {
    // Head and tail carry no piece number. With 2000 pieces, parts 0 and 2001 are skipped and 1 to
    // 2000 are timed.
    if (i == 0 || i > static_cast<std::size_t>(pieces)) return;
    std::lock_guard lock(timeline.mutex);
    timeline.sent[i] = Clock::now();
  };
  return reply;
}

// The text must start with the marker, which is 13 bytes in UTF-8 (six letters of two bytes and a
// space). atoi then stops at the space after the digits, so "Привет 17 " gives 17.
int piece_number(const std::string& text) { return std::atoi(text.c_str() + std::string("Привет ").size()); }

struct Figures {
  double median_us, p99_us, max_us;
  std::size_t count;
};

// Call it after the loop has finished, when no more arrivals are recorded; it reads both vectors
// without the lock.
Figures figures(Timeline& timeline) {
  std::vector<double> latencies;
  for (std::size_t i = 1; i < timeline.sent.size(); ++i)
    if (timeline.received[i] != Clock::time_point{})
      latencies.push_back(std::chrono::duration<double, std::micro>(timeline.received[i] - timeline.sent[i]).count());
  std::sort(latencies.begin(), latencies.end());
  // Takes the element at rank q without interpolating: of 2000 sorted latencies the median is
  // index 1000 and the 99th percentile index 1980. The min keeps q near 1 inside the vector.
  auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))]; };
  return {at(0.5), at(0.99), latencies.back(), latencies.size()};
}

// Runs the adapter alone, without an agent, so the difference from measure_agent() on the same
// stream is what the agent's run and its emit add.
Figures measure_adapter(const Stream& stream, const std::string& protocol, int pieces, std::chrono::microseconds pause) {
  Timeline timeline;
  timeline.sent.resize(pieces + 1);
  timeline.received.resize(pieces + 1);
  LoopbackServer server([&](const RecordedRequest&) { return script(stream, pieces, pause, timeline); });
  velmora::config::ResolvedProvider cfg{"bench", "Bench", protocol, "key", server.url(), "model", false};
  auto provider = velmora::providers::make_provider(cfg, velmora::config::read_agent_settings(Json::object()));
  velmora::providers::StreamHandler on_event = [&](Json event) -> asio::awaitable<void> {
    if (event["type"] == "text") timeline.received[piece_number(event["text"].get<std::string>())] = Clock::now();
    co_return;
  };
  asio::io_context loop;
  Json history = Json::array({{{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", "ping"}}})}}});
  // Nothing is requested until loop.run(); the coroutine uses `history` and `on_event`, which live
  // in this frame until it ends.
  auto done = asio::co_spawn(loop, provider->stream("SYS", history, on_event), asio::use_future);
  loop.run();
  // The future holds an exception thrown in the coroutine; get() throws it again here, so a failed
  // stream doesn't end up as a row of figures.
  done.get();
  return figures(timeline);
}

// A whole agent run on a provider of the catalog pointed at the server: the time to the listener.
Figures measure_agent(const Stream& stream, const std::string& pid, int pieces, std::chrono::microseconds pause) {
  Timeline timeline;
  timeline.sent.resize(pieces + 1);
  timeline.received.resize(pieces + 1);
  LoopbackServer server([&](const RecordedRequest&) { return script(stream, pieces, pause, timeline); });
  // A random name keeps runs apart, so neither settings nor sessions of another run are picked up.
  auto dir = std::filesystem::temp_directory_path() / ("velmora-bench-" + velmora::new_id(10));
  {
    velmora::config::Config cfg(dir / "config.json");
    cfg.update({{"active_provider", pid}, {"providers", {{pid, {{"api_key", "k"}, {"base_url", server.url()}, {"model", "m"}}}}}});
    asio::io_context loop;
    velmora::agent::Agent agent(loop.get_executor(), cfg, velmora::providers::make_provider, dir / "sessions");
    // Subscribed before submit() so that the first delta already has its listener.
    agent.subscribe([&](const Json& message) -> asio::awaitable<void> {
      const Json& event = message["event"];
      if (event["kind"] == "assistant.delta") timeline.received[piece_number(event["text"].get<std::string>())] = Clock::now();
      co_return;
    });
    agent.submit("", "ping");
    loop.run();
  }
  std::filesystem::remove_all(dir);
  return figures(timeline);
}

// The bare client: the time to the read that returns the piece's bytes.
asio::awaitable<void> read_raw(std::string url, Timeline& timeline) {
  velmora::net::HttpClient client;
  velmora::net::Request request{boost::beast::http::verb::get, url, {}, {}};
  auto response = co_await client.send(std::move(request));
  while (true) {
    std::string piece = co_await response.read_some();
    // An empty read marks the end of the body.
    if (piece.empty()) break;
    // Searches the raw bytes, so it relies on the JSON text carrying the Cyrillic letters
    // unescaped. If one read returns several pieces, the first alone is timed; the others stay
    // unset and lower the count in the "pieces" column.
    auto at = piece.find("Привет ");
    if (at != std::string::npos) timeline.received[piece_number(piece.substr(at))] = Clock::now();
  }
}

// Uses the OpenAI stream, as the client doesn't parse events and any of the forms would do.
Figures measure_client(int pieces, std::chrono::microseconds pause) {
  Timeline timeline;
  timeline.sent.resize(pieces + 1);
  timeline.received.resize(pieces + 1);
  LoopbackServer server([&](const RecordedRequest&) { return script(OPENAI, pieces, pause, timeline); });
  asio::io_context loop;
  auto done = asio::co_spawn(loop, read_raw(server.url(), timeline), asio::use_future);
  loop.run();
  done.get();
  return figures(timeline);
}

}  // namespace

int main(int argc, char** argv) {
  int pieces = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::chrono::microseconds pause(argc > 2 ? std::atoi(argv[2]) : 1000);
  std::printf("stream latency, loopback write -> delivery, %d pieces %lld us apart\n", pieces,
              static_cast<long long>(pause.count()));
  std::printf("%-22s %10s %10s %10s %8s\n", "path", "median us", "p99 us", "max us", "pieces");
  auto row = [](const char* name, Figures f) {
    std::printf("%-22s %10.1f %10.1f %10.1f %8zu\n", name, f.median_us, f.p99_us, f.max_us, f.count);
  };
  // The baseline comes first: the rows below include the same transport plus parsing, and the last
  // three the agent as well. Each call has its own server and timeline, and they run one after
  // another, so no row competes with another.
  row("http client only", measure_client(pieces, pause));
  row("openai text event", measure_adapter(OPENAI, "openai", pieces, pause));
  row("anthropic text event", measure_adapter(ANTHROPIC, "anthropic", pieces, pause));
  row("gemini text event", measure_adapter(GEMINI, "gemini", pieces, pause));
  row("openai agent delta", measure_agent(OPENAI, "openai", pieces, pause));
  row("anthropic agent delta", measure_agent(ANTHROPIC, "anthropic", pieces, pause));
  row("gemini agent delta", measure_agent(GEMINI, "gemini", pieces, pause));
  return 0;
}
