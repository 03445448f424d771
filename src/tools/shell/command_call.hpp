#pragma once
// One command as the assessment rates it: the command word's name and its arguments.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/shell/command_reader.hpp"

namespace velmora::tools::shell {

// The name a command word runs: the last path component, lower case, without ".exe" or ".com".
std::string command_name(std::string_view word);

bool name_in(std::string_view name, std::initializer_list<std::string_view> names);

struct Call {
  std::string name;
  std::vector<Word> args;

  // An argument equal to one of these, in any case ("--hard", "/s", "-Recurse").
  bool has(std::initializer_list<std::string_view> options) const;
  // A short option cluster ("-rf", "-R") holding the letter, exactly as cased.
  bool has_short(char letter) const;
  // An argument that begins with the text, in any case ("--force-with-lease=...").
  bool has_prefix(std::string_view prefix) const;
  // The arguments that are not options (do not begin with "-").
  std::vector<std::string> operands() const;
  // The first operand in lower case, or empty: the sub-command of git, apt, systemctl and the like.
  std::string first_operand() const;
};

// The family reason of a single command, judged from its name and arguments alone, or nullopt.
std::optional<std::string_view> family_of(const Call& call);

// Programs that reach the network: those that fetch (curl, wget, Invoke-WebRequest...) and those
// that can send what they are given.
bool fetches(const Call& call);
bool sends(const Call& call);

// Interpreters of code: shells, PowerShell, cmd, Python, Perl, Node and the like.
bool is_shell(std::string_view name);
bool is_interpreter(std::string_view name);

// The files a command writes: redirections aside, the targets of tee, cp, mv, sed -i, Set-Content...
std::vector<std::string> written_files(const Call& call);
// The files a download puts on disk (curl -o, wget -O, Invoke-WebRequest -OutFile...), by name.
std::vector<std::string> downloaded_files(const Call& call);

}  // namespace velmora::tools::shell
