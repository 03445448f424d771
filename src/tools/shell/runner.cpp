// The process runner behind both shell tools.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/process.hpp"
#include "tools/shell/shell_tools.hpp"
#include "util/text.hpp"

namespace velmora::tools::shell {

namespace {
// How long to collect output still in the pipes after a kill; a process that escaped the group may
// hold them open for ever.
constexpr auto DRAIN_AFTER_KILL = std::chrono::milliseconds(200);
// What is kept of each stream: far more than a result shows, a bound on what a command that prints
// without end can take.
constexpr std::size_t KEPT_OUTPUT = 1 << 20;

// Where bytes were dropped from the middle of a stream, a note the shortened result still shows.
std::string left_out_note(const platform::Process& process) {
  std::string note;
  for (auto [stream, name] : {std::pair{platform::Stream::out, "stdout"}, std::pair{platform::Stream::err, "stderr"}})
    if (std::uint64_t bytes = process.left_out(stream))
      note += "\n[" + std::to_string(bytes) + " bytes from the middle of " + name + " were not kept]";
  return note;
}
}  // namespace

ToolResult run_command(const std::vector<std::string>& argv, std::int64_t timeout_sec, std::string_view cwd) {
  using Clock = platform::Process::Clock;
  const Clock::time_point start = Clock::now();
  const auto deadline = start + std::chrono::seconds(std::clamp<std::int64_t>(timeout_sec, 1, MAX_TIMEOUT));

  std::optional<platform::Process> process;
  try {
    process.emplace(platform::Process::start({.argv = argv, .cwd = std::string(cwd), .capture_limit = KEPT_OUTPUT}));
  } catch (const platform::ProgramNotFound& e) {
    return ToolResult::error(std::string("not found: ") + e.what());
  }
  std::string out, err;
  std::optional<int> exit_code;
  if (process->read_to_end(&out, &err, deadline)) exit_code = process->wait(deadline);
  if (!exit_code) {
    process->kill();
    process->read_to_end(&out, nullptr, Clock::now() + DRAIN_AFTER_KILL);
    return ToolResult::error("TIMEOUT after " + std::to_string(timeout_sec) + "s. Partial output:\n" +
                             text::sanitize_utf8(out) + left_out_note(*process));
  }

  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
  std::string stdout_text = text::trim(text::sanitize_utf8(out));
  std::string stderr_text = text::trim(text::sanitize_utf8(err));
  ToolResult result("exit code: " + std::to_string(*exit_code) + " (" + elapsed + "s)");
  if (!stdout_text.empty()) result.text += "\nstdout:\n" + stdout_text;
  if (!stderr_text.empty()) result.text += "\nstderr:\n" + stderr_text;
  result.text += left_out_note(*process);
  result.is_error = *exit_code != 0 && stdout_text.empty();
  return result;
}

}  // namespace velmora::tools::shell
