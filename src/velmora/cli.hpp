#pragma once
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct Flags {
  bool minimized = false;
  bool browser = false;
  bool console = false;
  bool headless = false;
  bool mcp = false;  // the MCP bridge on standard input and output, to the running program
};

// The outcome of reading the command line: flags to run with, or an exit with text for a stream.
struct ParsedCommandLine {
  std::optional<Flags> flags;
  int exit_status = 0;
  std::string out;  // for standard output (help)
  std::string err;  // for the error stream
};

ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace velmora
