/*
 * Runs child programs for the desktop tests and turns their output into lines a test can wait for.
 * A reader thread moves each line from the child into a queue under a mutex, and the test's thread
 * consumes it from there, either up to an expected line or all at once. The recorder builds on
 * this: it waits for "ready", then brackets each batch of input events with a marker key.
 */
#include "desktop_testing.hpp"

#include <mutex>
#include <stdexcept>

#include "platform/input.hpp"
#include "tools/all.hpp"
#include "util/env.hpp"

namespace velmora::testing {

void register_tools_once() {
  static std::once_flag once;
  std::call_once(once, [] { tools::register_all(); });
}

Program::Program(std::vector<std::string> argv)
    : process_(platform::Process::start({.argv = std::move(argv), .capture_stdout = true, .capture_stderr = false})) {
  // Started in the body because the mutex, the condition variable and the queue are declared after
  // the thread and must exist before it uses them.
  reader_ = std::thread([this] {
    while (auto line = process_.read_line(platform::Stream::out)) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(*line));
      changed_.notify_all();
    }
  });
}

Program::~Program() {
  // Killing comes first: it ends the child's output, which lets the reader's loop finish and the
  // join return.
  process_.kill();
  reader_.join();
}

bool Program::wait_for_line(const std::string& line, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (!lines_.empty()) {
      const bool found = lines_.front() == line;
      lines_.pop_front();
      if (found) return true;
    }
    // A timeout alone is not enough to give up: a line queued just at the deadline is still
    // compared.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && lines_.empty()) return false;
  }
}

std::vector<std::string> Program::take_lines() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> taken(lines_.begin(), lines_.end());
  lines_.clear();
  return taken;
}

std::optional<int> Program::wait(std::chrono::milliseconds limit) {
  return process_.wait(std::chrono::steady_clock::now() + limit);
}

namespace {

std::string recorder_path() {
  auto path = get_env_nonempty("VELMORA_EVENT_RECORDER");
  if (!path) throw std::runtime_error("VELMORA_EVENT_RECORDER is not set");
  return *path;
}

}  // namespace

Recorder::Recorder() : program_({recorder_path()}) {
  if (!program_.wait_for_line("ready")) throw std::runtime_error("the event recorder did not start");
}

std::vector<std::string> Recorder::events(bool with_motion) {
  constexpr std::uint16_t MARKER_KEY = 135;  // F24
  platform::send_virtual_key(MARKER_KEY, false, false);
  platform::send_virtual_key(MARKER_KEY, false, true);
  std::vector<std::string> events;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (std::string& line : program_.take_lines()) {
      if (line.starts_with("key-down F24 ")) continue;
      // The marker's release closes the batch; lines taken after it in the same round are dropped.
      if (line.starts_with("key-up F24 ")) return events;
      if (with_motion || !line.starts_with("motion ")) events.push_back(std::move(line));
    }
    std::this_thread::sleep_for(10ms);
  }
  throw std::runtime_error("the event recorder did not report the marker key");
}

}  // namespace velmora::testing
