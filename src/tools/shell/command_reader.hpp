#pragma once
// Reads a command text the way an interpreter splits it: lists, pipelines, groups, quotes, escapes,
// redirections and substitutions. Tolerant: any text reads as something, unclosed quotes included.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tools::shell {

enum class Dialect { posix, powershell, cmd };

struct Word {
  std::string text;           // quotes and escapes removed; variables and substitutions left as written
  bool quoted = false;        // some part was quoted
  bool whole_quoted = false;  // the word was one quoted string and nothing else
  bool escaped = false;       // an escape character stood in it
  bool expands = false;       // a variable or a substitution stood in it, outside single quotes
  bool process_substitution = false;  // the word is <(...) or >(...)
};

struct Redirect {
  std::string op;  // ">", ">>", "<", "<<" (here-document: the target is its body), "<<<" (here-string)
  Word target;
};

struct Command {
  std::vector<Word> words;  // assignments before the command word included
  std::vector<Redirect> redirects;
  int pipeline = 0;         // commands of one pipeline share the number
  bool piped_in = false;    // its standard input is the previous command's output
  bool called = false;      // PowerShell: the command word came after the call operator & or a dot
};

struct ReadText {
  std::vector<Command> commands;
  // The texts of $(...), `...`, <(...) and >(...) found anywhere, to be read in their turn.
  std::vector<std::string> substitutions;
  // PowerShell: a command called through & or a dot on a computed value, & $name or & (...).
  bool computed_call = false;
};

ReadText read_commands(std::string_view text, Dialect dialect);

}  // namespace velmora::tools::shell
