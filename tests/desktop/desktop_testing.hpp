#pragma once
// Helpers of the desktop tests, which run on their own Xvfb display (run-on-xvfb.sh), under Wine in the
// Windows build (wine-on-xvfb.sh).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace velmora::testing {

using namespace std::chrono_literals;

// Registers the tool modules once per test program, so that run_tool finds them.
void register_tools_once();

// A child program whose standard output is read line by line on a thread of its own.
class Program {
 public:
  explicit Program(std::vector<std::string> argv);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits up to `limit` for a line equal to `line`; the lines before it are consumed too.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit = 10s);
  // Every line received since the last call, without waiting.
  std::vector<std::string> take_lines();
  // Waits up to `limit` for the program to end by itself; its exit code.
  std::optional<int> wait(std::chrono::milliseconds limit = 10s);

 private:
  platform::Process process_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
};

// The event recorder (x_event_recorder.cpp, win32_event_recorder.cpp): a full-screen window with a known picture that holds the
// keyboard focus and reports every pointer and key event.
class Recorder {
 public:
  Recorder();  // started and showing its picture

  // The events that arrived since the last call: input sent before this call is complete, because a
  // marker key (F24) is pressed after it and awaited. Pointer motion is left out unless asked for.
  std::vector<std::string> events(bool with_motion = false);

 private:
  Program program_;
};

// The recorder's picture.
inline constexpr unsigned char BACKGROUND[3] = {40, 90, 160};

}  // namespace velmora::testing
