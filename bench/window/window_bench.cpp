// What a long screenshot task sends to the model: the agent runs a task that takes a screenshot at
// every step (60 steps, then "продолжай" and 60 more) against loopback services of each wire that
// enforce the services' size limits (Anthropic: 100 images and 32 MB a request; OpenAI-compatible and
// Gemini: 20 MB), once with every screenshot in every request (agent.keep_screenshots 0) and once
// with the default window.
//
//   window_bench [image_kb=115]
//
// Printed per run: requests, whether the task completed, the refusals and the retries they caused,
// the bytes of all requests and of the largest, the most images in one request, the estimated image
// tokens of all requests (1,229 a 1280x720 screenshot), and on the Anthropic wire the requests from
// the third on whose messages carry a cache breakpoint and whose messages before the newest two are
// the previous request's messages (cache marks set aside, as the service's cache compares them).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "agent/agent.hpp"
#include "loopback_server.hpp"
#include "tools/base/registry.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"

namespace {

namespace asio = boost::asio;
using velmora::Json;
using velmora::testing::LoopbackServer;
using velmora::testing::RecordedRequest;
using velmora::testing::Reply;

constexpr long long TOKENS_PER_IMAGE = 1229;
constexpr std::size_t MB = 1000 * 1000;

struct Wire {
  const char* name;
  const char* provider;  // catalog id
  std::size_t max_images;  // 0: no count limit
  std::size_t max_bytes;
};

const Wire WIRES[] = {{"openai", "openai", 0, 20 * MB}, {"anthropic", "anthropic", 100, 32 * MB}, {"gemini", "gemini", 0, 20 * MB}};

// Images in a request body of each wire, counted wherever they sit.
std::size_t count_images(const Json& node) {
  std::size_t count = 0;
  if (node.is_object()) {
    std::string type = node.value("type", Json("")).is_string() ? node.value("type", std::string()) : "";
    if (type == "image" || type == "image_url" || node.contains("inline_data")) ++count;
    for (const auto& [key, value] : node.items())
      if (key != "inline_data") count += count_images(value);
  } else if (node.is_array()) {
    for (const Json& item : node) count += count_images(item);
  }
  return count;
}

void strip_cache_marks(Json& node) {
  if (node.is_object()) {
    node.erase("cache_control");
    for (auto& [key, value] : node.items()) strip_cache_marks(value);
  } else if (node.is_array()) {
    for (Json& item : node) strip_cache_marks(item);
  }
}

bool has_cache_mark(const Json& messages) {
  for (const Json& message : messages)
    if (message["content"].is_array())
      for (const Json& block : message["content"])
        if (block.contains("cache_control")) return true;
  return false;
}

std::string sse(const std::string& event, const Json& data) {
  return (event.empty() ? "" : "event: " + event + "\n") + "data: " + velmora::json::compact(data) + "\n\n";
}

// One answer with a call of "screenshot", in the wire's stream form.
Reply screenshot_call(const std::string& wire, int n) {
  std::string id = "call_" + std::to_string(n);
  if (wire == "anthropic") {
    return Reply::sse({sse("message_start", {{"type", "message_start"}, {"message", {{"id", "m"}, {"content", Json::array()}, {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}}) +
                       sse("content_block_start", {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", "screenshot"}, {"input", Json::object()}}}}) +
                       sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}) +
                       sse("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}, {"usage", {{"output_tokens", 5}}}}) +
                       sse("message_stop", {{"type", "message_stop"}})});
  }
  if (wire == "gemini") {
    Json parts = Json::array({{{"functionCall", {{"name", "screenshot"}, {"args", Json::object()}}}}});
    return Reply::sse({sse("", {{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", parts}}}, {"finishReason", "STOP"}, {"index", 0}}})}})});
  }
  Json call = {{"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", "screenshot"}, {"arguments", "{}"}}}};
  return Reply::sse({sse("", {{"choices", Json::array({{{"index", 0}, {"delta", {{"tool_calls", Json::array({call})}}}, {"finish_reason", nullptr}}})}}) +
                     sse("", {{"choices", Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "tool_calls"}}})}}) +
                     "data: [DONE]\n\n"});
}

Reply refusal(const std::string& wire, unsigned status, const std::string& message) {
  if (wire == "anthropic")
    return Reply::json(status, velmora::json::compact({{"type", "error"}, {"error", {{"type", status == 413 ? "request_too_large" : "invalid_request_error"}, {"message", message}}}}));
  return Reply::json(status, velmora::json::compact({{"error", {{"code", status}, {"message", message}}}}));
}

struct Figures {
  int requests = 0, refused = 0, notices = 0, errors = 0;
  std::size_t bytes = 0, largest = 0, most_images = 0, images = 0;
  int cache_steps = 0, marked = 0, same_prefix = 0;
  std::string last_error;
};

Figures run_task(const Wire& wire, int keep, std::size_t image_chars) {
  Figures figures;
  std::mutex mutex;
  Json previous_messages;
  LoopbackServer server([&](const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    ++figures.requests;
    Json body = Json::parse(request.body);
    std::size_t images = count_images(body);
    figures.bytes += request.body.size();
    figures.largest = std::max(figures.largest, request.body.size());
    figures.most_images = std::max(figures.most_images, images);
    figures.images += images;
    if (wire.max_images && images > wire.max_images) {
      ++figures.refused;
      return refusal(wire.name, 400, "messages: Too many images in the request (max " + std::to_string(wire.max_images) + ")");
    }
    if (request.body.size() > wire.max_bytes) {
      ++figures.refused;
      return refusal(wire.name, 413, "Request too large");
    }
    if (std::string(wire.name) == "anthropic") {
      Json messages = body["messages"];
      if (figures.requests >= 3) {
        ++figures.cache_steps;
        if (has_cache_mark(messages)) ++figures.marked;
        strip_cache_marks(messages);
        if (messages.size() >= 2 && previous_messages.size() + 2 == messages.size() &&
            std::equal(previous_messages.begin(), previous_messages.end(), messages.begin()))
          ++figures.same_prefix;
      } else {
        strip_cache_marks(messages);
      }
      previous_messages = std::move(messages);
    }
    return screenshot_call(wire.name, figures.requests);
  });

  // A screenshot of `image_chars` Base64 characters, different at every step as the screen is.
  std::mt19937 random(7);
  velmora::tools::REGISTRY.clear();
  velmora::tools::tool({.name = "screenshot",
                        .description = "Screenshot of the screen.",
                        .func = [&](const velmora::tools::Args&) -> velmora::tools::ToolResult {
                          std::string bytes(image_chars / 4 * 3, '\0');
                          for (char& byte : bytes) byte = static_cast<char>(random());
                          velmora::tools::ToolResult result("Screenshot 1280x720.");
                          result.images.push_back({{"media_type", "image/jpeg"}, {"data", velmora::base64::encode(bytes)}});
                          return result;
                        },
                        .risk = 0});

  auto dir = std::filesystem::temp_directory_path() / ("velmora-bench-" + velmora::new_id(10));
  {
    velmora::config::Config cfg(dir / "config.json");
    std::string base = server.url() + (std::string(wire.name) == "openai" ? "/v1" : "");
    cfg.update({{"active_provider", wire.provider},
                {"providers", {{wire.provider, {{"api_key", "k"}, {"base_url", base}, {"model", "m"}}}}},
                {"agent", {{"keep_screenshots", keep}, {"max_steps", 60}}}});
    asio::io_context loop;
    velmora::agent::Agent agent(loop.get_executor(), cfg, velmora::providers::make_provider, dir / "sessions");
    agent.subscribe([&](const Json& message) -> asio::awaitable<void> {
      const Json& event = message["event"];
      if (event["kind"] == "notice") ++figures.notices;
      if (event["kind"] == "error" && event["text"].get<std::string>().rfind("Достигнут предел шагов", 0) != 0) {
        ++figures.errors;
        figures.last_error = event["text"];
      }
      co_return;
    });
    std::string sid = agent.submit("", "Сделай задачу, проверяя экран на каждом шаге")->id;
    loop.run();
    agent.submit(sid, "продолжай");
    loop.restart();
    loop.run();
  }
  std::filesystem::remove_all(dir);
  velmora::tools::REGISTRY.clear();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t image_chars = (argc > 1 ? std::atoi(argv[1]) : 115) * 1000;
  std::printf("120-step screenshot task, %zu KB of Base64 a screenshot\n", image_chars / 1000);
  std::printf("%-10s %-6s %5s %5s %8s %7s %9s %9s %7s %12s %s\n", "wire", "keep", "reqs", "done", "refusals", "retries",
              "total MB", "max MB", "max img", "image tokens", "cache (from the 3rd request): marked, same prefix");
  for (const Wire& wire : WIRES) {
    for (int keep : {0, 3}) {
      Figures f = run_task(wire, keep, image_chars);
      std::printf("%-10s %-6s %5d %5s %8d %7d %9.1f %9.2f %7zu %12lld", wire.name, keep ? "3" : "all", f.requests,
                  f.errors ? "no" : "yes", f.refused, f.notices, static_cast<double>(f.bytes) / MB,
                  static_cast<double>(f.largest) / MB, f.most_images, static_cast<long long>(f.images) * TOKENS_PER_IMAGE);
      if (f.cache_steps) std::printf("  %d/%d, %d/%d", f.marked, f.cache_steps, f.same_prefix, f.cache_steps);
      std::printf("\n");
      if (f.errors) std::printf("           failed: %s\n", f.last_error.c_str());
    }
  }
  return 0;
}
