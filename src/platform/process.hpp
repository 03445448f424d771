#pragma once
// Child processes, the only way the program starts one: started from an argument vector, with their output captured through pipes, a
// time-out, and an end that takes along every process the child itself started.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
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
};

enum class Stream { out, err };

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
