#pragma once
// Shared by the fuzz targets: a private home folder for each run of the program, and the checks that
// a stream reader's events come in their promised order.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "util/json.hpp"

namespace velmora::fuzz {

inline std::filesystem::path folder_of_process() {
  return std::filesystem::temp_directory_path() / ("velmora-fuzz-" + std::to_string(::getpid()));
}

// A folder of this process under the system's temporary folder; the settings and secret keys go there
// too, never into the real home folder. Removed when the process ends.
inline const std::filesystem::path& home() {
  static const std::filesystem::path folder = [] {
    auto path = folder_of_process();
    std::filesystem::create_directories(path);
    ::setenv("VELMORA_HOME", (path / "app").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path / "xdg").c_str(), 1);
    ::unsetenv("DISPLAY");  // the status record asks for the screen size: no X server is reached
    std::atexit([] { std::error_code ignored; std::filesystem::remove_all(folder_of_process(), ignored); });
    return path;
  }();
  return folder;
}

// An empty folder `name` in the home folder.
inline std::filesystem::path fresh_folder(std::string_view name) {
  auto path = home() / name;
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

// The input as a body that arrives in pieces: the first byte sets the piece size (1 to 64 bytes), so
// that the fuzzer also splits lines, line endings and UTF-8 sequences.
inline std::vector<std::string_view> pieces_of(const uint8_t* data, size_t size) {
  std::vector<std::string_view> pieces;
  if (size == 0) return pieces;
  std::size_t step = 1 + data[0] % 64;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  for (std::size_t at = 0; at < body.size(); at += step) pieces.push_back(body.substr(at, step));
  return pieces;
}

// The order every answer keeps: texts, then tool calls, then exactly one "done", which is last.
inline void expect_answer_order(const std::vector<Json>& events) {
  int stage = 0;  // 0 texts, 1 calls, 2 done
  for (const Json& event : events) {
    std::string type = event.value("type", "");
    int kind = type == "text" ? 0 : type == "tool_call" ? 1 : type == "done" ? 2 : 3;
    if (kind == 3 || kind < stage || stage == 2) std::abort();
    if (kind == 1 && !event["input"].is_object()) std::abort();
    stage = kind;
  }
  if (stage != 2) std::abort();
}

// Feeds the input to a stream reader in pieces and takes every event it gives. A broken stream
// (ProviderError) and an answer of unexpected shape (a JSON type error, a runtime error) are the
// failures an adapter may end with; anything else escapes and counts as a finding.
template <typename Stream>
void read_answer(Stream& stream, const uint8_t* data, size_t size) {
  std::vector<Json> events;
  try {
    for (std::string_view piece : pieces_of(data, size)) {
      if (stream.complete()) break;
      stream.feed(piece);
      while (std::optional<Json> event = stream.next()) events.push_back(std::move(*event));
    }
    for (Json& event : stream.finish()) events.push_back(std::move(event));
  } catch (const nlohmann::json::exception&) {
    return;
  } catch (const std::runtime_error&) {
    return;
  }
  expect_answer_order(events);
}

}  // namespace velmora::fuzz
