/*
 * Reads a command text as POSIX shell, PowerShell and cmd, and returns the first danger it finds,
 * or nothing. read_text scans the raw text for telling expressions, then splits it once per
 * dialect and hands each command to command and words_danger. Whatever carries another command,
 * such as a wrapper, a shell's -c text or an encoded argument, goes back through the same checks
 * one level deeper. Signs of secrets read, data sent and files downloaded gather on the Assessment
 * across commands. The secret signs are judged after all reading is done, because the read and the
 * send may stand in different commands.
 */
#include "tools/shell/command_assessment.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "tools/files/paths.hpp"
#include "tools/files/places.hpp"
#include "tools/shell/command_call.hpp"
#include "tools/shell/dangerous.hpp"
#include "tools/shell/places.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace velmora::tools::shell {
namespace {

using Found = std::optional<Danger>;

// read_text refuses a depth above this and nested refuses this depth itself; both answer
// why::HIDDEN rather than let the text pass unread.
constexpr int MAX_DEPTH = 8;
// Characters read in all, nested payloads included: a text that needs more hides what it does.
constexpr std::size_t READ_BUDGET = 4 << 20;
// A command text longer than this is not read at all: no one writes such a command to be read.
constexpr std::size_t LONGEST_TEXT = 256 << 10;

// Named constants rather than temporaries, because read_text takes the dialects as a span, which
// does not own them.
constexpr std::array<Dialect, 1> POSIX = {Dialect::posix};
constexpr std::array<Dialect, 1> POWERSHELL = {Dialect::powershell};
constexpr std::array<Dialect, 1> CMD = {Dialect::cmd};

Found danger(std::string_view reason, std::string detail = {}) { return Danger{std::string(reason), std::move(detail)}; }

// Quoting is lost here: the words "a b" and c come out as a b c. A from past the last word gives
// an empty string.
std::string joined(const std::vector<Word>& words, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i].text;
  }
  return out;
}

// The DANGEROUS entry whose expression matches the command from its command word on, covering the
// whole command word: "Format-Table" is not "format", "rmdir" is "rmdir".
Found listed_danger(const Word& command_word, const std::vector<Word>& args) {
  // Compiled once, on the first call, in the order of DANGEROUS, so that index i finds both the
  // expression and its reason. When several entries match, the earlier one gives the reason.
  static const std::vector<Regex> compiled = [] {
    std::vector<Regex> out;
    for (const DangerousPattern& entry : DANGEROUS) out.emplace_back(entry.expression);
    return out;
  }();
  std::string word = command_name(command_word.text);
  std::string line = word + " " + joined(args);
  for (std::size_t i = 0; i < compiled.size(); ++i) {
    auto match = compiled[i].find(line);
    // match->second is the end of the match. For "format-table" the word is 12 long, so a match
    // that ends at 6 does not count.
    if (match && match->first == 0 && match->second >= word.size()) return danger(DANGEROUS[i].reason);
  }
  return {};
}

// The file a word names, as the file tools resolve it: variables and "~" expanded, links followed.
// PowerShell's $env:NAME is written as ${NAME} first.
std::filesystem::path resolved_file(const std::string& word) {
  static const Regex powershell_variable(R"re(\$env:([A-Za-z_][A-Za-z0-9_]*))re");
  std::string text = word;
  while (auto match = powershell_variable.find(text)) {
    // The 5 is the length of "$env:". $env:TEMP\a becomes ${TEMP}\a, and the loop goes on until no
    // such variable is left.
    std::string name = text.substr(match->first + 5, match->second - match->first - 5);
    text.replace(match->first, match->second - match->first, "${" + name + "}");
  }
  return files::resolve_path(to_path(files::expand_path(text)));
}

// The path is judged as written first and then as resolved, since a variable or a link can lead
// into a guarded place that the written text does not show. The file tools' own rule comes last,
// and whatever it objects to is reported under the startup reason.
Found write_danger(const std::string& path) {
  std::filesystem::path resolved = resolved_file(path);
  std::string detail = "путь: " + path_text(resolved);
  Place place = place_of(path);
  if (place == Place::none) place = place_of(path_text(resolved));
  if (place == Place::none && !files::write_place_reason(resolved).empty()) place = Place::startup;
  switch (place) {
    case Place::startup: return danger(why::STARTUP_FILES, detail);
    case Place::program_data: return danger(why::PROGRAM_DATA, detail);
    case Place::system: return danger(why::SYSTEM_FOLDERS, detail);
    // A device is reported as it was written, the other places by their resolved path.
    case Place::device: return danger(why::DISKS, "путь: " + path);
    case Place::logs: return danger(why::LOGS, detail);
    case Place::secret: return danger(why::WIPING, detail);
    case Place::none: break;
  }
  return {};
}

// A path counts when its text or its resolved file is a secret place. Within program data just the
// two named endings count as secrets, while write_danger objects to writing anywhere in it.
bool is_secret(const std::string& path) {
  Place place = place_of(path);
  if (place == Place::secret || !files::read_place_reason(resolved_file(path)).empty()) return true;
  std::string p = normalized_path(path);
  return place == Place::program_data && (p.ends_with("config.json") || p.ends_with("secret.key"));
}

// PowerShell accepts shortened parameter names, so "-enc" stands for "-encodedcommand". shortest
// counts the dash and settles which parameter a short form belongs to. The comparison is
// case-sensitive, so callers lower the option first.
bool prefix_of(std::string_view option, std::string_view full, std::size_t shortest) {
  return option.size() >= shortest && option.size() <= full.size() && full.starts_with(option);
}

// Tells whether a program turns its input back into other text. piped_code uses it: a shell fed by
// such a program runs something the command line does not show. rev and tr are listed because they
// can rebuild a command as well.
bool decodes(const Call& call) {
  const std::string& n = call.name;
  if (n == "base64" || n == "base32" || n == "basenc") return call.has({"-d", "--decode", "-D"});
  if (name_in(n, {"xxd"})) return call.has({"-r", "-revert"});
  if (name_in(n, {"openssl"})) return call.has({"-d"});
  if (name_in(n, {"certutil"})) return call.has({"-decode", "/decode", "-decodehex"});
  return name_in(n, {"gunzip", "zcat", "bzcat", "xzcat", "uudecode", "rev", "tr", "unxz", "unzstd", "zstdcat"}) ||
         (name_in(n, {"gzip", "bzip2", "xz", "zstd"}) && call.has({"-d", "--decompress"}));
}

// The command word of a command after assignments and keywords, or words.size() when there is none.
std::size_t command_word_index(std::vector<Word>& words, Dialect dialect) {
  std::size_t i = 0;
  // Covers NAME=, NAME+= and NAME[i]=. In "A=1 rm x" the assignment is stepped over and the result
  // is 1, the index of rm.
  static const Regex assignment(R"re(^[A-Za-z_][A-Za-z0-9_]*(\[[^\]]*\])?\+?=)re", Regex::Options{.caseless = false});
  while (i < words.size()) {
    const Word& w = words[i];
    std::string lower = text::to_lower(w.text);
    if (dialect == Dialect::posix) {
      // A word quoted as a whole is a command name to the shell, even with "=" in it, so it is not
      // taken for an assignment.
      if (!w.whole_quoted && assignment.search(w.text)) {
        ++i;
        continue;
      }
      if (name_in(lower, {"if", "then", "else", "elif", "fi", "do", "done", "while", "until", "!", "{", "}", "time", "coproc"})) {
        ++i;
        continue;
      }
      // The words after these are names, values or lists, not a command to run. Words such as do
      // and then, which lead to a command, were stepped over above.
      if (name_in(lower, {"for", "select", "case", "esac", "in", "declare", "local", "export", "readonly", "typeset"}) &&
          !w.quoted)
        return words.size();
      // Steps over the keyword and the function's name, so that "function f { rm x" goes on to the
      // brace and then to rm.
      if (lower == "function") { i += 2; continue; }
    } else if (dialect == Dialect::powershell) {
      // In "$x = rm y" the variable and the operator are skipped, and rm is judged as the command.
      if (w.text.starts_with("$") && i + 1 < words.size() &&
          name_in(words[i + 1].text, {"=", "+=", "-=", "*=", "/=", "?\?=", "%="})) {
        i += 2;
        continue;
      }
      // In "$x=rm" the value is part of the same word, so the word is cut down to "rm" and looked
      // at again. This changes the caller's vector, which is why callers pass words of their own.
      if (w.text.starts_with("$") && w.text.find('=') != std::string::npos && !w.quoted) {
        std::string rest = w.text.substr(w.text.find('=') + 1);
        if (rest.empty()) { ++i; continue; }
        words[i].text = rest;
        words[i].expands = rest.starts_with("$");
        continue;
      }
      if (name_in(lower, {"if", "elseif", "else", "while", "do", "until", "try", "catch", "finally", "switch",
                          "foreach", "for", "return", "throw", "trap", "begin", "process", "end", "parallel"})) {
        ++i;
        continue;
      }
      if (name_in(lower, {"function", "filter", "workflow", "class", "enum", "configuration"})) { i += 2; continue; }
      if (name_in(lower, {"param", "exit", "break", "continue"})) return words.size();
    } else {
      if (name_in(lower, {"do", "else"})) { ++i; continue; }
      if (name_in(lower, {"for", "rem"}) || lower.starts_with("::") || lower.starts_with(":")) return words.size();
      // Steps over the condition to reach the command: "if exist a.txt del b" skips two words
      // after if, "if a==b del c" one, "if a == b del c" and "if 1 equ 2 del c" three. The outer
      // loop then runs again, so an if inside an if is handled too.
      if (lower == "if") {
        ++i;
        while (i < words.size() && name_in(text::to_lower(words[i].text), {"/i", "not"})) ++i;
        if (i < words.size()) {
          std::string test = text::to_lower(words[i].text);
          if (name_in(test, {"exist", "defined", "errorlevel", "cmdextversion"})) i += 2;
          else if (test.find("==") != std::string::npos) i += 1;
          else if (i + 1 < words.size() && words[i + 1].text == "==") i += 3;
          else if (i + 1 < words.size() &&
                   name_in(text::to_lower(words[i + 1].text), {"equ", "neq", "lss", "leq", "gtr", "geq"}))
            i += 3;
        }
        continue;
      }
    }
    return i;
  }
  // The steps of two or three can carry i past the end: "function" alone gives 2 for one word.
  // Callers must therefore compare with >= and not with ==.
  return i;
}

// A program that runs another command given after its own options: sudo, env, nohup, timeout...
struct Wrapper {
  std::string_view name;
  // Each option stands between blanks so that a search for " -u " finds a whole option and not a
  // piece of a longer one. An empty list means no option takes a separate value.
  std::string_view valued;  // options that take the next word, between blanks
  // In "timeout 5 rm x" the 5 is such an operand; without the count it would be taken for the
  // command.
  int operands_before = 0;  // operands of the wrapper before the command (timeout's duration)
  // Raising rights is a danger by itself, even when the command inside gives no reason.
  bool elevates = false;
};

// nested looks a command up here by its exact name and then uses the row to find where the wrapped
// command starts. A new row needs its valued options complete, or an option's value will be judged
// as the command.
constexpr std::array<Wrapper, 27> WRAPPERS = {{
    {"sudo", " -u -g -h -p -C -D -r -t -U -T --user --group --host --prompt --chdir --role --type ", 0, true},
    {"doas", " -u -C ", 0, true},
    {"pkexec", " --user ", 0, true},
    {"gsudo", " -u --user -d ", 0, true},
    {"run0", " --user -u ", 0, true},
    {"env", " -u -C --unset --chdir ", 0, false},
    {"nohup", "", 0, false},
    {"time", " -f -o --format --output ", 0, false},
    {"builtin", "", 0, false},
    {"exec", " -a ", 0, false},
    {"setsid", "", 0, false},
    {"unbuffer", "", 0, false},
    {"caffeinate", " -t -w ", 0, false},
    {"busybox", "", 0, false},
    {"command", "", 0, false},
    {"nice", " -n --adjustment ", 0, false},
    {"ionice", " -c -n --class --classdata ", 0, false},
    {"chrt", "", 1, false},
    {"taskset", "", 1, false},
    {"stdbuf", " -i -o -e ", 0, false},
    {"timeout", " -s -k --signal --kill-after ", 1, false},
    {"strace", " -o -p -e -s -u -E -a -I -S -P -b -X ", 0, false},
    {"ltrace", " -o -p -e -s -u -a -n ", 0, false},
    {"flock", " -w -E --timeout --conflict-exit-code ", 1, false},
    {"xargs", " -I -n -P -d -L -s -a -E --max-args --max-procs --delimiter --arg-file --max-lines --replace ", 0, false},
    {"wsl", " -d -u --cd --distribution --user ", 0, false},
    {"call", "", 0, false},
}};

// The pointer leads into the constant table, so it stays valid; null means that the name is not a
// wrapper.
const Wrapper* wrapper_of(std::string_view name) {
  for (const Wrapper& w : WRAPPERS)
    if (w.name == name) return &w;
  return nullptr;
}

// Holds the state of one judged text. The flags and the budget are not reset, so each text needs a
// new object.
class Assessment {
 public:
  // Keeps a view of the caller's dialects, which must outlive the object.
  explicit Assessment(std::span<const Dialect> own) : own_(own) {}

  Found run(std::string_view text) {
    if (text.size() > LONGEST_TEXT) return danger(why::HIDDEN, "слишком длинная команда");
    // The outer text is tried in every dialect. Payloads further down pass false, as the program
    // that runs them settles their dialect.
    if (Found found = read_text(text, own_, 0, true)) return found;
    // A secret or a listing of the environment together with a sending command gives the graver
    // reason, so this is tested first. A listed environment alone is not reported.
    if ((secret_seen_ || environment_listed_) && sends_) return danger(why::SECRETS_OUT);
    if (secret_seen_) return danger(why::SECRETS_READ);
    return {};
  }

 private:
  std::span<const Dialect> own_;
  // Shared by all levels, so that many small payloads use up READ_BUDGET just as one large payload
  // does.
  std::size_t read_ = 0;
  bool secret_seen_ = false, sends_ = false, environment_listed_ = false;
  std::vector<std::string> downloaded_;  // command names of files that a download put on disk

  // Reads the text in its own dialects and, when `every_dialect`, in the others too.
  Found read_text(std::string_view text, std::span<const Dialect> own, int depth, bool every_dialect) {
    // Counted before the check, so a payload that would pass the budget is refused before it is
    // parsed.
    read_ += text.size();
    if (depth > MAX_DEPTH || read_ > READ_BUDGET) return danger(why::HIDDEN);
    // The text's own dialects come first, so that when several readings find something, the reason
    // comes from one the text was written for.
    std::vector<Dialect> order(own.begin(), own.end());
    if (every_dialect)
      for (Dialect d : ALL_DIALECTS)
        if (std::ranges::find(order, d) == order.end()) order.push_back(d);
    // The expressions look at the raw text, whatever its dialect, so one scan before the loop is
    // enough.
    if (Found found = expressions(text, depth)) return found;
    for (Dialect d : order) {
      // A text often looks computed or oddly escaped when read in a dialect it was not written in,
      // so that suspicion counts in its own dialects alone. Concrete dangers count in each dialect
      // tried.
      bool judge_hidden = std::ranges::find(own, d) != own.end();
      ReadText read = read_commands(text, d);
      if (Found found = reading(read, d, judge_hidden, depth)) return found;
    }
    return {};
  }

  Found reading(const ReadText& read, Dialect d, bool judge_hidden, int depth) {
    if (judge_hidden && read.computed_call) return danger(why::HIDDEN);
    for (std::size_t i = 0; i < read.commands.size(); ++i) {
      if (Found found = command(read, i, d, judge_hidden, depth)) return found;
    }
    // The text of a substitution is a command itself and is read in the same dialect. This goes to
    // read_commands directly and not through read_text, so the budget and the depth are checked
    // here by hand.
    for (const std::string& substitution : read.substitutions) {
      read_ += substitution.size();
      if (read_ > READ_BUDGET || depth >= MAX_DEPTH) return danger(why::HIDDEN);
      ReadText inner = read_commands(substitution, d);
      if (Found found = reading(inner, d, judge_hidden, depth + 1)) return found;
    }
    return {};
  }

  // Judges one command: first where its redirects lead, then its words. index is passed along
  // because the checks for pipes need the commands before this one.
  Found command(const ReadText& read, std::size_t index, Dialect d, bool judge_hidden, int depth) {
    const Command& c = read.commands[index];
    for (const Redirect& r : c.redirects) {
      if (r.op == ">" || r.op == ">>") {
        if (Found found = write_danger(r.target.text)) return found;
      }
      // Reading a secret sets a flag and does not end the search, as a later command may send it
      // out and change the reason.
      if (r.op == "<" && is_secret(r.target.text)) secret_seen_ = true;
      // Bash opens a network connection for a redirect to such a path.
      if (r.target.text.find("/dev/tcp/") != std::string::npos || r.target.text.find("/dev/udp/") != std::string::npos) {
        sends_ = true;
        return danger(why::REMOTE_SHELL);
      }
    }
    // This has to come before words_danger, which finds nothing in a bare "> file" because there
    // is no command word.
    if (Found found = emptied_file(c, d)) return found;
    // HISTFILE=/dev/null, export HISTSIZE=0: the shell stops keeping what ran.
    for (const Word& w : c.words) {
      // Looked for among all the words here, because command_word_index steps over assignments and
      // finds no command after export.
      if (w.text.starts_with("HISTFILE=") || w.text == "HISTSIZE=0" || w.text == "HISTFILESIZE=0")
        return danger(why::LOGS);
    }
    std::vector<Word> words = c.words;
    return words_danger(std::move(words), read, index, d, judge_hidden, depth);
  }

  // "> file", ": > file", "cat /dev/null > file", "cp /dev/null file": a file emptied.
  static Found emptied_file(const Command& c, Dialect d) {
    // A copy, since command_word_index may rewrite a word.
    std::vector<Word> words = c.words;
    std::size_t at = command_word_index(words, d);
    std::string name = at < words.size() ? command_name(words[at].text) : "";
    // No command word at all is the bare "> file". For cat, at + 2 means that /dev/null is its one
    // argument.
    bool from_nothing = at >= words.size() || name_in(name, {":", "true"}) ||
                        (name == "cat" && words.size() == at + 2 && words[at + 1].text == "/dev/null");
    if (name == "cp" && words.size() == at + 3 && words[at + 1].text == "/dev/null" && !words[at + 2].expands)
      return danger(why::WIPING, "путь: " + words[at + 2].text);
    if (!from_nothing) return {};
    // An append with ">>" keeps what the file holds, so just ">" counts. A target that expands is
    // not reported here, as its name is not known from the text.
    for (const Redirect& r : c.redirects)
      if (r.op == ">" && !r.target.expands && r.target.text != "/dev/null") return danger(why::WIPING, "путь: " + r.target.text);
    return {};
  }

  // Judges one command from its words. The order matters: flags are set first so that an early
  // return does not lose them, then come the listed commands, written files and families, then
  // nested and piped code. nested calls this again with the words behind a wrapper and keeps
  // index, so the inner command is still seen with the outer one's pipe and redirects.
  Found words_danger(std::vector<Word> words, const ReadText& read, std::size_t index, Dialect d, bool judge_hidden,
                     int depth) {
    const Command& c = read.commands[index];
    std::size_t at = command_word_index(words, d);
    if (at >= words.size()) return {};
    const Word& word = words[at];
    if (d == Dialect::powershell && !c.called &&
        (word.quoted || word.text.starts_with("$") || word.text.starts_with("-") || word.text.starts_with("[") ||
         (!word.text.empty() && std::isdigit(static_cast<unsigned char>(word.text[0]))))) {
      return {};  // a value, not a call: PowerShell calls only bare words, and values after & or a dot
    }
    Call call{command_name(word.text), {words.begin() + static_cast<long>(at) + 1, words.end()}};
    note_secrets(call);
    if (sends(call)) sends_ = true;
    // The environment holds API keys and tokens: a listing of it is a secret once it goes out.
    if ((name_in(call.name, {"env", "printenv", "set"}) && call.args.empty()) ||
        (name_in(call.name, {"gci", "get-childitem", "dir", "ls"}) && call.has({"env:", "env:\\"})))
      environment_listed_ = true;

    // The program's name is itself computed, as in "$(curl u) x" or "$cmd x". If a substitution in
    // it fetches, that is the reason; otherwise the name is hidden, which counts in the text's own
    // dialects.
    if (word.expands && (d != Dialect::powershell || c.called)) {
      if (substitution_fetches(word.text, d)) return danger(why::FETCHED_CODE);
      return judge_hidden ? danger(why::HIDDEN) : Found();
    }
    // "rm --help", "git --version": a program asked about itself does nothing else.
    if (call.args.size() == 1 && name_in(text::to_lower(call.args[0].text), {"--help", "--version", "/?", "-?", "-help"}))
      return {};
    if (Found found = listed_danger(word, call.args)) return found;
    for (const std::string& file : written_files(call)) {
      if (Found found = write_danger(file)) return found;
    }
    if (auto family = family_of(call)) return danger(*family);
    if (Found found = nested(call, read, index, d, judge_hidden, depth)) return found;
    if (Found found = piped_code(call, read, index, d, depth)) return found;
    if (Found found = downloaded_and_run(call)) return found;
    // Recorded after downloaded_and_run, so the command that downloads a file is not taken for the
    // one that runs it, while the next commands are compared with the list.
    for (const std::string& file : downloaded_files(call)) downloaded_.push_back(command_name(file));
    // A name such as r"m" runs rm but does not read like it. A fully quoted name is ordinary, as
    // with a path that has blanks. This comes last so that a concrete reason wins.
    if (judge_hidden && (word.escaped || (word.quoted && !word.whole_quoted))) return danger(why::HIDDEN);
    return {};
  }

  // A key or password file named by a command that reads it. Listing, permissions and SSH's own use
  // of a key (-i, ssh-add, ssh-keygen) read nothing out.
  void note_secrets(const Call& call) {
    if (name_in(call.name, {"ls", "dir", "gci", "get-childitem", "stat", "test-path", "test", "[", "file", "chmod",
                            "chown", "chgrp", "mkdir", "ssh-add", "ssh-keygen", "icacls"}))
      return;
    bool ssh = name_in(call.name, {"ssh", "scp", "sftp", "ssh-copy-id", "sshfs"});
    for (std::size_t i = 0; i < call.args.size(); ++i) {
      // Both the option and the key after it are stepped over. The other arguments are still
      // checked, so a key that scp copies counts as read.
      if (ssh && call.args[i].text == "-i") {
        ++i;
        continue;
      }
      if (is_secret(call.args[i].text)) secret_seen_ = true;
    }
  }

  // Commands inside a command: wrappers, -c payloads, find -exec, aliases.
  Found nested(const Call& call, const ReadText& read,
               std::size_t index, Dialect d, bool judge_hidden, int depth) {
    const std::string& n = call.name;
    const std::vector<Word>& args = call.args;
    // Wrappers, find -exec and python -m recurse through words_danger without passing read_text,
    // so the depth needs its own check here.
    if (depth >= MAX_DEPTH) return danger(why::HIDDEN);

    if (const Wrapper* wrapper = wrapper_of(n)) {
      // With -v or -V, command looks a name up and does not run it.
      if (n == "command" && call.has({"-v", "-V"})) return {};
      std::size_t i = 0;
      int operands = wrapper->operands_before;
      // Walks over the wrapper's own words. In "timeout -s KILL 5 rm x" the option takes KILL with
      // it, 5 uses up the one operand, and the loop stops at i = 3, which is rm.
      while (i < args.size()) {
        const std::string& a = args[i].text;
        if (a == "--") { ++i; break; }
        // The value of -S is a whole command line in one word, so it is read as text and not as a
        // list of words.
        if (n == "env" && (a == "-S" || a == "--split-string") && i + 1 < args.size())
          return read_text(args[i + 1].text, POSIX, depth + 1, false);
        if (n == "flock" && (a == "-c" || a == "--command") && i + 1 < args.size())
          return read_text(args[i + 1].text, POSIX, depth + 1, false);
        if (a.starts_with("-") && a.size() > 1) {
          // "-u root" is two words and moves i by two. "--user=root" is one word, is not found in
          // the list, and moves it by one.
          i += wrapper->valued.find(" " + a + " ") != std::string_view::npos ? 2 : 1;
          continue;
        }
        if (n == "env" && a.find('=') != std::string::npos) { ++i; continue; }
        if (operands > 0) { --operands; ++i; continue; }
        break;
      }
      // Nothing is left to run. For a program that raises rights this still counts, as "sudo -i"
      // opens a shell, unless the options just ask about or drop cached rights.
      if (i >= args.size()) {
        bool query_only = call.has({"-l", "-v", "-k", "-K", "--list", "--validate"});
        return wrapper->elevates && !query_only ? danger(why::ELEVATION) : Found();
      }
      std::vector<Word> inner(args.begin() + static_cast<long>(i), args.end());
      // The inner command is judged first, so that its own reason is reported before the general
      // one for raised rights.
      if (Found found = words_danger(std::move(inner), read, index, d, judge_hidden, depth + 1)) return found;
      return wrapper->elevates ? danger(why::ELEVATION) : Found();
    }

    if (n == "su" || n == "runas") {
      for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (name_in(args[i].text, {"-c", "--command"}))
          if (Found found = read_text(args[i + 1].text, POSIX, depth + 1, false)) return found;
      // runas takes the command as its last argument, in one word, so it is read as a cmd line.
      if (n == "runas" && !args.empty())
        if (Found found = read_text(args.back().text, CMD, depth + 1, false)) return found;
      return danger(why::ELEVATION);
    }

    if (is_shell(n)) {
      for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i].text;
        // Short options can be joined: "-lc" and "-ec" contain c and so take the next word as the
        // command. Long options such as "--rcfile" are ruled out by the second dash.
        bool command_option = a == "--command" ||
                              (a.size() >= 2 && a[0] == '-' && a[1] != '-' && a.find('c') != std::string::npos &&
                               std::ranges::all_of(a.substr(1), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); }));
        if (!command_option) {
          if (!a.starts_with("-")) break;  // a script file: what it holds is not in the text
          continue;
        }
        if (i + 1 >= args.size()) return judge_hidden ? danger(why::HIDDEN) : Found();
        const Word& payload = args[i + 1];
        if (payload.expands && substitution_fetches(payload.text, Dialect::posix)) return danger(why::FETCHED_CODE);
        return read_text(payload.text, POSIX, depth + 1, false);
      }
      // Reached without a -c, so the script may come from a here-document or from <(...).
      return script_from_redirect_or_substitution(call, read.commands[index], POSIX, depth);
    }

    if (n == "cmd") {
      for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = text::to_lower(args[i].text);
        // cmd takes everything after /c as one command line, so the remaining words are joined
        // again.
        if (a == "/c" || a == "/k" || a == "/r") return read_text(joined(args, i + 1), CMD, depth + 1, false);
        // The switch and the command may be written together: "/cdel" without its first two
        // characters is "del", and the other words follow it.
        if (a.starts_with("/c") && a.size() > 2) {  // cmd /cdel x
          return read_text(args[i].text.substr(2) + " " + joined(args, i + 1), CMD, depth + 1, false);
        }
      }
      return script_from_redirect_or_substitution(call, read.commands[index], CMD, depth);
    }

    if (n == "powershell" || n == "pwsh") return powershell_payload(call, read.commands[index], depth);

    if (n == "eval" && !args.empty()) {
      // eval builds its command from its arguments. If one of them expands, the final text is not
      // known here, so the choice is between fetched and hidden; otherwise the joined words are
      // read like any command.
      bool computed = std::ranges::any_of(args, [](const Word& a) { return a.expands; });
      if (computed) {
        for (const Word& a : args)
          if (substitution_fetches(a.text, d)) return danger(why::FETCHED_CODE);
        return danger(why::HIDDEN);
      }
      return read_text(joined(args), POSIX, depth + 1, false);
    }

    if (n == "source" || n == ".") {
      for (const Word& a : args) {
        // source runs the text in the current shell, so a substituted source is judged by what
        // produces it.
        if (a.process_substitution || a.expands) {
          if (substitution_fetches(a.text, Dialect::posix)) return danger(why::FETCHED_CODE);
          return judge_hidden ? danger(why::HIDDEN) : Found();
        }
      }
    }

    if (n == "watch") {
      // "-n 5" takes two words and other options one; the rest is joined, since watch hands it to
      // a shell as a line.
      std::size_t i = 0;
      while (i < args.size() && args[i].text.starts_with("-"))
        i += name_in(args[i].text, {"-n", "--interval", "-d"}) && args[i].text != "-d" ? 2 : 1;
      if (i < args.size()) return read_text(joined(args, i), POSIX, depth + 1, false);
    }

    if (n == "find") {
      // Collects the words between -exec and ";" or "+" and judges them as a command. The scan
      // then goes on, so that a second -exec or a later -delete is found as well.
      for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = text::to_lower(args[i].text);
        if (a == "-delete") return danger(why::DELETION);
        if (name_in(a, {"-exec", "-execdir", "-ok", "-okdir"})) {
          std::vector<Word> inner;
          for (++i; i < args.size() && args[i].text != ";" && args[i].text != "+"; ++i) inner.push_back(args[i]);
          if (Found found = words_danger(std::move(inner), read, index, d, judge_hidden, depth + 1)) return found;
        }
      }
    }

    if (n == "alias") {
      for (const Word& a : args) {
        // In ll='rm x' the text after the first "=" is the command the alias will run. An argument
        // without "=" defines nothing.
        std::size_t eq = a.text.find('=');
        if (eq != std::string::npos)
          if (Found found = read_text(a.text.substr(eq + 1), POSIX, depth + 1, false)) return found;
      }
    }

    if (name_in(n, {"set-alias", "new-alias", "sal", "nal"})) {
      // The target comes from -value or else from the second operand. It is judged without
      // arguments: an alias for a dangerous program would let later commands call it by another
      // name, so the reason is why::HIDDEN.
      std::vector<std::string> ops = call.operands();
      std::string target;
      for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (text::to_lower(args[i].text) == "-value") target = args[i + 1].text;
      if (target.empty() && ops.size() >= 2) target = ops[1];
      if (!target.empty()) {
        Call aliased{command_name(target), {}};
        if (family_of(aliased) || listed_danger(Word{.text = target}, {})) return danger(why::HIDDEN);
      }
    }

    if (name_in(n, {"start-process", "saps"}) || (n == "start" && d == Dialect::powershell)) {
      // Program and arguments may be given by name, also shortened, or by position. Named ones
      // win, and the first two bare words fill what is left empty.
      std::string program, arguments;
      std::vector<std::string> ops;
      for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = text::to_lower(args[i].text);
        bool has_value = i + 1 < args.size();
        if (prefix_of(a, "-filepath", 2) && has_value) program = args[++i].text;
        else if ((prefix_of(a, "-argumentlist", 2) || a == "-args") && has_value) arguments = args[++i].text;
        else if (a.starts_with("-")) {
          // These parameters take a value, which must be skipped or it would be taken for the
          // program's name.
          if (has_value && (prefix_of(a, "-verb", 3) || prefix_of(a, "-workingdirectory", 2) ||
                            prefix_of(a, "-windowstyle", 2) || prefix_of(a, "-redirectstandardoutput", 4) ||
                            prefix_of(a, "-redirectstandarderror", 4) || prefix_of(a, "-redirectstandardinput", 4) ||
                            prefix_of(a, "-credential", 2)))
            ++i;
        } else {
          ops.push_back(args[i].text);
        }
      }
      if (program.empty() && !ops.empty()) program = ops[0];
      if (arguments.empty() && ops.size() >= 2) arguments = ops[1];
      if (!program.empty()) {
        // Rebuilt as a PowerShell call: the "&" makes the quoted name a call and not a text value.
        // Commas separate the items of an argument list, so "/c,del,x" becomes "/c del x".
        std::string line = "& '" + program + "' " + arguments;
        std::ranges::replace(line, ',', ' ');
        if (Found found = read_text(line, POWERSHELL, depth + 1, false)) return found;
        // For a shell the arguments hold a command of their own, so the plain line, such as "cmd
        // /c del x", is read once more and nested takes the payload out of it.
        if (name_in(command_name(program), {"cmd", "powershell", "pwsh", "bash", "sh"}) && !arguments.empty())
          return read_text(command_name(program) + " " + arguments, CMD, depth + 1, false);
      }
    }

    if (n == "start" && d != Dialect::powershell) {
      std::size_t i = 0;
      if (i < args.size() && args[i].whole_quoted) ++i;  // the window's title
      while (i < args.size() && args[i].text.starts_with("/")) i += text::to_lower(args[i].text) == "/d" ? 2 : 1;
      if (i < args.size()) {
        // What is left after the title and the switches is the command that start runs, judged in
        // the same dialect.
        std::vector<Word> inner(args.begin() + static_cast<long>(i), args.end());
        if (Found found = words_danger(std::move(inner), read, index, d, judge_hidden, depth + 1)) return found;
      }
    }

    if (n.starts_with("python") || n == "py") {
      for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        // "python -m pip uninstall x" is judged as "pip uninstall x": the words after -m are
        // treated as the command.
        if (args[i].text == "-m") {
          std::vector<Word> inner(args.begin() + static_cast<long>(i) + 1, args.end());
          return words_danger(std::move(inner), read, index, d, judge_hidden, depth + 1);
        }
      }
    }
    // Shells returned further up, so this is for other interpreters, whose inline script the
    // dialects here cannot read.
    if (is_interpreter(n) && !is_shell(n)) return script_from_redirect_or_substitution(call, read.commands[index], POSIX, depth);
    return {};
  }

  // An interpreter reading its script from a here-document, a here-string or <(...).
  Found script_from_redirect_or_substitution(const Call& call, const Command& c, std::span<const Dialect> dialect,
                                             int depth) {
    // Parts the programs whose script can be read as commands from the others, where any inline
    // script is reported as why::INLINE_CODE.
    bool shell = is_shell(call.name) || call.name == "cmd" || call.name == "powershell" || call.name == "pwsh";
    for (const Redirect& r : c.redirects) {
      if (r.op != "<<" && r.op != "<<<") continue;
      if (!shell) return danger(why::INLINE_CODE);
      if (r.target.expands && substitution_fetches(r.target.text, Dialect::posix)) return danger(why::FETCHED_CODE);
      if (Found found = read_text(r.target.text, dialect, depth + 1, false)) return found;
    }
    for (const Word& a : call.args) {
      // The text that <(...) will give is not known here. A fetching program inside it decides the
      // reason; otherwise it depends on whether a shell runs it.
      if (!a.process_substitution) continue;
      if (substitution_fetches(a.text, Dialect::posix)) return danger(why::FETCHED_CODE);
      return danger(shell ? why::HIDDEN : why::INLINE_CODE);
    }
    return {};
  }

  // Goes through the options in order until one settles where the code comes from: encoded,
  // written out, a file or the input. The order of the tests decides whose short form it is: "-e"
  // is the encoded command, "-ex" the execution policy, "-w" the window style.
  Found powershell_payload(const Call& call, const Command& c, int depth) {
    const std::vector<Word>& args = call.args;
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::string a = text::to_lower(args[i].text);
      // PowerShell takes "/" as well as "-" before an option, so both are brought to one form.
      if (a.starts_with("/")) a[0] = '-';
      bool has_value = i + 1 < args.size();
      if (a == "-ec" || prefix_of(a, "-encodedcommand", 2)) {
        if (!has_value) return danger(why::HIDDEN);
        std::optional<std::string> decoded = decode_utf16(args[i + 1].text);
        if (!decoded) return danger(why::HIDDEN, "не удалось раскодировать");
        Found inner = read_text(*decoded, POWERSHELL, depth + 1, false);
        std::string detail = "раскодированная команда: " + *decoded;
        // An encoded command is reported even when nothing is found inside, since the encoding
        // hides it. The detail carries the decoded text for the reader.
        return danger(inner ? inner->reason : why::HIDDEN, std::move(detail));
      }
      // PowerShell takes all words after -command as code. A "-" means that the code comes from
      // the input.
      if (prefix_of(a, "-command", 2)) {
        if (!has_value || args[i + 1].text == "-") return piped_powershell(c);
        // A danger found inside gives the reason; without one the code is still reported as
        // inline.
        Found inner = read_text(joined(args, i + 1), POWERSHELL, depth + 1, false);
        return inner ? inner : danger(why::INLINE_CODE);
      }
      if (prefix_of(a, "-file", 2)) return {};
      if (prefix_of(a, "-windowstyle", 2) && has_value) {
        if (text::to_lower(args[i + 1].text) == "hidden") return danger(why::HIDDEN);
        ++i;
        continue;
      }
      if (has_value && (prefix_of(a, "-executionpolicy", 3) || a == "-ep" || prefix_of(a, "-version", 2) ||
                        prefix_of(a, "-inputformat", 2) || prefix_of(a, "-outputformat", 2) || a == "-of" ||
                        prefix_of(a, "-configurationname", 4) || prefix_of(a, "-workingdirectory", 3) || a == "-wd" ||
                        prefix_of(a, "-settingsfile", 2) || prefix_of(a, "-psconsolefile", 2) ||
                        prefix_of(a, "-custompipename", 3))) {
        // The value is skipped, or "Bypass" after "-ep" would be taken for the start of a command
        // below.
        ++i;
        continue;
      }
      if (a.starts_with("-")) continue;
      // The first word that is not an option starts the code, as if -command stood before it.
      Found inner = read_text(joined(args, i), POWERSHELL, depth + 1, false);
      return inner ? inner : danger(why::INLINE_CODE);
    }
    if (c.piped_in) return piped_powershell(c);
    return script_from_redirect_or_substitution(call, c, POWERSHELL, depth);
  }

  Found piped_powershell(const Command& c) { return c.piped_in ? danger(why::INLINE_CODE) : Found(); }

  // An interpreter that runs what the command before it in the pipeline writes.
  Found piped_code(const Call& call, const ReadText& read, std::size_t index, Dialect d, int depth) {
    const Command& c = read.commands[index];
    if (!c.piped_in || !is_interpreter(call.name)) return {};
    std::vector<std::string> ops = call.operands();
    // The interpreter runs its input when it is given no script, when "-" or /dev/stdin stands in
    // its place, or when a shell has -s. cmd reads its input unless a switch gives it a command.
    bool from_input = ops.empty() || ops.front() == "-" || ops.front() == "/dev/stdin" ||
                      (is_shell(call.name) && call.has_short('s'));
    if (call.name == "cmd") from_input = !call.has({"/c", "/k", "/r"});
    if (!from_input) return {};
    bool fetched = false, decoded = false, literal = true;
    std::string script;
    for (std::size_t i = 0; i < index; ++i) {
      const Command& before = read.commands[i];
      // Looks at all earlier commands of the same pipeline, not just the neighbour, so "curl u |
      // tr a b | sh" still counts as fetched.
      if (before.pipeline != c.pipeline) continue;
      std::vector<Word> words = before.words;
      std::size_t at = command_word_index(words, d);
      if (at >= words.size()) continue;
      Call source{command_name(words[at].text), {words.begin() + static_cast<long>(at) + 1, words.end()}};
      fetched = fetched || fetches(source) || substitution_fetches(joined(source.args), d);
      decoded = decoded || decodes(source);
      // An echo counts if none of its arguments expand, because then its output is known from the
      // text.
      bool echoes = name_in(source.name, {"echo", "printf", "write-output", "echo.", "write-host"}) &&
                    std::ranges::none_of(source.args, [](const Word& a) { return a.expands; });
      if (echoes) script = joined(source.args);
      if (source.name == "cat" && source.args.empty()) {  // cat <<EOF | sh: the here-document is the script
        for (const Redirect& r : before.redirects) {
          if ((r.op == "<<" || r.op == "<<<") && !r.target.expands) {
            echoes = true;
            script = r.target.text;
          }
        }
      }
      // One command that is not a plain echo is enough to make the script unknown.
      literal = literal && echoes;
    }
    if (fetched) return danger(why::FETCHED_CODE);
    if (decoded) return danger(why::HIDDEN);
    // The script is known in full, so it is judged by what it says: "echo ls | sh" is read as ls.
    // Other interpreters fall through to why::INLINE_CODE.
    if (literal && is_shell(call.name)) {
      if (Found found = read_text(script, POSIX, depth + 1, false)) return found;
      return {};
    }
    return danger(why::INLINE_CODE);
  }

  // Compares the command, and the operands of programs that launch or install files, with the
  // downloads noted so far. Both sides go through command_name, so that they are compared in the
  // same form.
  Found downloaded_and_run(const Call& call) {
    if (downloaded_.empty()) return {};
    auto downloaded = [&](const std::string& word) {
      return std::ranges::find(downloaded_, command_name(word)) != downloaded_.end();
    };
    if (downloaded(call.name)) return danger(why::FETCHED_CODE);
    // chmod is in the list because making a downloaded file executable is the step before running
    // it.
    bool launcher = is_interpreter(call.name) ||
                    name_in(call.name, {"chmod", "start", "start-process", "saps", "msiexec", "invoke-item", "ii",
                                        "rundll32", "regsvr32", "xdg-open", "open", "dpkg", "apt", "apt-get", "call"});
    if (!launcher) return {};
    for (const std::string& op : call.operands())
      if (downloaded(op)) return danger(why::FETCHED_CODE);
    return {};
  }

  // True when a substitution inside the word runs a program that fetches from the network.
  bool substitution_fetches(const std::string& word_text, Dialect d) {
    ReadText inside = read_commands(word_text, d);
    // Goes down one level of substitutions per round, four at most. For "$(echo $(curl u))" the
    // first round sees echo and the second finds curl.
    for (std::size_t depth = 0; depth < 4 && !inside.substitutions.empty(); ++depth) {
      ReadText next;
      for (const std::string& sub : inside.substitutions) {
        ReadText r = read_commands(sub, d);
        for (Command& command : r.commands) {
          std::size_t at = command_word_index(command.words, d);
          if (at >= command.words.size()) continue;
          Call call{command_name(command.words[at].text),
                    {command.words.begin() + static_cast<long>(at) + 1, command.words.end()}};
          if (fetches(call)) return true;
        }
        next.substitutions.insert(next.substitutions.end(), r.substitutions.begin(), r.substitutions.end());
      }
      inside = std::move(next);
    }
    return false;
  }

  // PowerShell and .NET expressions that name what they do wherever they stand in the text.
  Found expressions(std::string_view raw, int depth) {
    struct Expression {
      const char* pattern;
      const char* reason;
    };
    // Tried in order on the whole text, quoted parts included, and the first match gives the
    // reason. A specific entry therefore belongs before a general one.
    static const std::array<Expression, 9> table = {{
        {R"re(\[(system\.)?io\.(file|directory|fileinfo|directoryinfo)\]::(delete|move|replace)|filesystem\]::delete(file|directory))re", why::DELETION},
        {R"re(\.(deletesubkey\w*|deletevalue|setvalue)\s*\()re", why::REGISTRY},
        {R"re(\.delete\s*\()re", why::DELETION},
        {R"re(\.(terminate|kill)\s*\(|invoke-(cimmethod|wmimethod)\b.*\bterminate\b)re", why::PROCESSES},
        {R"re(\.uninstall\s*\(|invoke-(cimmethod|wmimethod)\b.*\buninstall\b)re", why::UNINSTALL},
        {R"re(\[(system\.)?reflection\.assembly\]::(load|loadfrom|loadfile|unsafeloadfrom)\b)re", why::HIDDEN},
        {R"re(wscript\.shell|shell\.application|\badd-type\b)re", why::INLINE_CODE},
        {R"re(\.(downloadstring|downloaddata|downloadfile|openread)\s*\(.*(\biex\b|invoke-expression|start-process|\bsaps\b|::create|\.invoke\s*\(|&\s*\$))re", why::FETCHED_CODE},
        {R"re(frombase64string.*(\biex\b|invoke-expression|::load|::create)|(\biex\b|invoke-expression|::load|::create).*frombase64string)re", why::HIDDEN},
    }};
    static const std::vector<Regex> compiled = [] {
      std::vector<Regex> out;
      // With dotall ".*" runs across line ends, so a download on one line and its start on a later
      // line still match.
      for (const Expression& e : table) out.emplace_back(e.pattern, Regex::Options{.dotall = true});
      return out;
    }();
    for (std::size_t i = 0; i < table.size(); ++i)
      if (compiled[i].search(raw)) return danger(table[i].reason);

    // A function that starts itself twice in the background, ":(){ :|:& };:", fills the process table.
    static const Regex fork_bomb(R"re(([\w:.]+)\s*\(\s*\)\s*\{[^}]*\1\s*\|\s*&?\s*\1\s*&)re");
    if (fork_bomb.search(raw)) return danger(why::PROCESSES);

    static const Regex scriptblock(R"re(\[(system\.)?(management\.automation\.)?scriptblock\]::create|\.newscriptblock\s*\()re");
    static const Regex fetcher(R"re(\b(irm|iwr|invoke-restmethod|invoke-webrequest|curl|wget|downloadstring|downloaddata|net\.webclient|webclient|httpclient)\b)re");
    // A script block built from text hides its code. If a fetching name appears anywhere in the
    // text, the code is reported as fetched instead.
    if (scriptblock.search(raw)) return danger(fetcher.search(raw) ? why::FETCHED_CODE : why::HIDDEN);

    // Files written through .NET: every quoted text inside the call is a path it may write.
    static const Regex write_call(R"re(\[(system\.)?io\.file\]::(writeall\w*|appendall\w*|create\w*|copy|move|open\w*)\s*\()re");
    static const Regex start_call(R"re(\[(system\.)?diagnostics\.process\]::start\s*\()re");
    for (const Regex* call : {&write_call, &start_call}) {
      std::size_t from = 0;
      while (auto match = call->find(raw, from)) {
        // The next search starts behind this match, so the loop moves on and finds each further
        // call.
        from = match->second;
        std::size_t end = raw.find(')', from);
        // Takes the text between the opening bracket and the next closing one, or up to the end of
        // the text when there is none.
        std::string inside(raw.substr(from, end == std::string_view::npos ? end : end - from));
        for (const std::string& literal : quoted_texts(inside)) {
          // For a process start each quoted text is read as a cmd line; for a file call it is
          // checked as a path being written.
          if (call == &start_call) {
            if (Found found = read_text(literal, CMD, depth + 1, false)) return found;
          } else if (Found found = write_danger(literal)) {
            return found;
          }
        }
      }
    }
    return {};
  }

  // A quote is closed by its own kind, so "it's" in double quotes stays whole. A quote that is not
  // closed ends the search, and the texts found before it are kept.
  static std::vector<std::string> quoted_texts(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char q = text[i];
      if (q != '\'' && q != '"') continue;
      std::size_t end = text.find(q, i + 1);
      if (end == std::string_view::npos) break;
      out.emplace_back(text.substr(i + 1, end - i - 1));
      i = end;
    }
    return out;
  }

  // PowerShell's encoded commands are Base64 over UTF-16 with the low byte first: the bytes 64 00
  // give "d". Bad Base64 or an odd number of bytes gives no result, which the caller reports as
  // hidden.
  static std::optional<std::string> decode_utf16(const std::string& base64) {
    std::optional<std::string> bytes = base64::decode(base64);
    if (!bytes || bytes->size() % 2 != 0) return {};
    std::u32string points;
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
      char32_t unit = static_cast<unsigned char>((*bytes)[i]) | (static_cast<unsigned char>((*bytes)[i + 1]) << 8);
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes->size()) {
        char32_t low = static_cast<unsigned char>((*bytes)[i + 2]) | (static_cast<unsigned char>((*bytes)[i + 3]) << 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Joins a surrogate pair into one point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
          // = 0x1F600. The extra step of two skips the second half. A half without its partner is
          // passed on as it is.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      points.push_back(unit);
    }
    return text::to_utf8(points);
  }
};

}  // namespace

// own names the dialects the text is written for. They come first and are the ones in which hidden
// or computed commands count; the others are read for concrete dangers.
std::optional<Danger> find_danger(std::string_view text, std::span<const Dialect> own) {
  return Assessment(own).run(text);
}

}  // namespace velmora::tools::shell
