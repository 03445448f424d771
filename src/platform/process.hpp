#pragma once
// Child processes, the only way the program starts one: started from an argument vector, with their output captured through pipes, a
// time-out, and an end that takes along every process the child itself started.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// The executable of a spawn does not exist (nothing on the search path by that name).
struct ProgramNotFound : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Any other failure to start a process (no permission, a working folder that does not exist...).
struct SpawnError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct SpawnOptions {
  // argv[0] is a path or a program name looked up on the executable search path. UTF-8.
  // On Windows each argument is quoted for the C runtime's parser, except for cmd.exe, which reads
  // its command line itself: its arguments are joined as they are (see shell.hpp).
  std::vector<std::string> argv = {};
  // Working folder (UTF-8); empty: the program's own.
  std::string cwd = {};
  // Each stream is either captured through its own pipe or thrown away. Capture only what you read:
  // a child blocks once a pipe nobody reads is full. Standard input is always empty; the environment
  // is inherited; the child never gets a console window. No other descriptor (handle) of the program
  // reaches the child: not its sockets, not its files.
  bool capture_stdout = true;
  bool capture_stderr = true;
  // Windows: the child gets a console window of its own and writes to it (nothing is captured then),
  // as a batch file the user starts expects. Elsewhere no effect.
  bool own_console = false;
  // read_to_end keeps at most this many bytes of each stream: its first and its last half, the bytes
  // between them read and dropped (a command that prints without end must not fill the memory).
  std::size_t capture_limit = std::string::npos;
};

enum class Stream { out, err };

// Appends `bytes` to `text`; once it holds more than `limit` bytes, drops its middle so that the first
// and the last limit/2 bytes remain, adding what it dropped to `left_out`.
inline void append_keeping_ends(std::string& text, std::string_view bytes, std::size_t limit,
                                std::uint64_t& left_out) {
  text.append(bytes);
  // Dropped in steps of at least limit/2, so that a stream that goes on moves each byte a few times.
  if (text.size() <= limit || text.size() - limit <= limit / 2) return;
  const std::size_t head = limit / 2, drop = text.size() - limit;
  text.erase(head, drop);
  left_out += drop;
}

// A started child. The child leads a new process group (a job on Windows), so kill() ends it together
// with what it started. Destroying a Process that still runs kills it; detach() lets it run on.
class Process {
 public:
  using Clock = std::chrono::steady_clock;

  // Throws ProgramNotFound or SpawnError.
  static Process start(const SpawnOptions& options);
  ~Process();
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;

  long pid() const;

  // Reads both captured streams into out/err (either may be null to drop that stream) until both end
  // or the deadline passes; true when both ended.
  bool read_to_end(std::string* out, std::string* err, Clock::time_point deadline);
  // How many bytes of a stream read_to_end dropped to stay within the capture limit.
  std::uint64_t left_out(Stream stream) const;
  // Blocks until one whole line of a captured stream is there and returns it without its line end
  // ("\n" or "\r\n"); the last unterminated piece comes as a line too; nullopt at the stream's end.
  std::optional<std::string> read_line(Stream stream);

  // The exit code once the process has ended (minus the signal number when a signal ended it), or
  // nullopt if it still runs at the deadline.
  std::optional<int> wait(Clock::time_point deadline);
  // Ends the process and its group at once (no-op when it has ended) and reaps it.
  void kill();
  // Forgets the process without ending it; it is reaped in the background.
  void detach();

 private:
  struct Impl;
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::platform
