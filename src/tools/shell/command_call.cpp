/*
 * Turns a command word and its arguments into answers the rating rules can use: the bare program
 * name, whether an option is present, which words are operands, and which files the command
 * writes. The option tests and operands() only read args, so they can be asked in any order.
 * written_files() handles commands that name their target directly and falls back to
 * downloaded_files(), which relies on option_values() and url_file_name(). No state is kept
 * between calls; everything is judged from the text alone.
 */
#include "tools/shell/command_call.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace velmora::tools::shell {
namespace {

bool equal_caseless(std::string_view a, std::string_view b) { return text::to_lower(a) == text::to_lower(b); }

// Trailing separators go first, so "build/" gives "build" and not an empty name. Both kinds of
// slash count on every platform; a path made of separators alone gives an empty string.
std::string last_component(std::string_view path) {
  std::string p(path);
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  std::size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The value given to an option, as "-o FILE", "-oFILE" (short) or "--output=FILE" (long).
std::vector<std::string> option_values(const Call& call, std::initializer_list<std::string_view> options) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    const std::string& arg = call.args[i].text;
    for (std::string_view option : options) {
      // An option that ends the command has no value to take and is passed over.
      if (equal_caseless(arg, option) && i + 1 < call.args.size()) {
        values.push_back(call.args[i + 1].text);
      } else if (option.starts_with("--") && arg.size() > option.size() && arg[option.size()] == '=' &&
                 equal_caseless(arg.substr(0, option.size()), option)) {
        // In "--output=a.txt" the "=" stands at index 8, the length of "--output", so the value
        // begins at index 9.
        values.push_back(arg.substr(option.size() + 1));
      }
    }
  }
  return values;
}

// The last part of a URL's path: the name curl -O and wget give the file.
std::string url_file_name(const std::vector<std::string>& operands) {
  for (const std::string& operand : operands) {
    if (operand.find("://") == std::string::npos) continue;
    std::string path = operand.substr(0, operand.find_first_of("?#"));
    std::string name = last_component(path);
    if (!name.empty() && name.find("://") == std::string::npos && name.find(':') == std::string::npos) return name;
  }
  return {};
}

}  // namespace

std::string command_name(std::string_view word) {
  std::string name = text::to_lower(last_component(word));
  for (std::string_view extension : {".exe", ".com"}) {
    // The size test keeps a word that is nothing but ".exe" from becoming an empty name.
    if (name.size() > extension.size() && name.ends_with(extension)) name.resize(name.size() - extension.size());
  }
  return name;
}

bool name_in(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

bool Call::has(std::initializer_list<std::string_view> options) const {
  // Short POSIX options are case-sensitive (git checkout -b is not -B); long ones, PowerShell's and
  // cmd's are compared in any case.
  return std::ranges::any_of(args, [&](const Word& arg) {
    return std::ranges::any_of(options, [&](std::string_view option) {
      // "/s" has two characters as well but no dash, so it is compared in any case.
      bool short_option = option.size() == 2 && option[0] == '-';
      return short_option ? arg.text == option : equal_caseless(arg.text, option);
    });
  });
}

bool Call::has_short(char letter) const {
  return std::ranges::any_of(args, [&](const Word& arg) {
    const std::string& t = arg.text;
    // "-rf" holds 'f', while "--force" and "-o=x" are not clusters. A single-dash word such as
    // "-Recurse" passes as one, so it holds 'R'.
    return t.size() >= 2 && t[0] == '-' && t[1] != '-' &&
           std::ranges::all_of(t.substr(1), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }) &&
           t.find(letter, 1) != std::string::npos;
  });
}

bool Call::has_prefix(std::string_view prefix) const {
  // Only the argument is lowered, so the prefix must be given in lower case.
  return std::ranges::any_of(args, [&](const Word& arg) { return text::to_lower(arg.text).starts_with(prefix); });
}

std::vector<std::string> Call::operands() const {
  std::vector<std::string> out;
  for (const Word& arg : args) {
    // A lone "-" stands for standard input or output and stays an operand. Option values stay too
    // ("-o a.sh URL" gives both words), and so do slash switches such as "/mir".
    if (!arg.text.empty() && (arg.text[0] != '-' || arg.text == "-")) out.push_back(arg.text);
  }
  return out;
}

std::string Call::first_operand() const {
  std::vector<std::string> all = operands();
  return all.empty() ? std::string() : text::to_lower(all.front());
}

bool fetches(const Call& call) {
  const std::string& n = call.name;
  if (name_in(n, {"curl", "wget", "wget2", "fetch", "aria2c", "http", "https", "xh", "lwp-download", "lwp-request",
                  "iwr", "irm", "invoke-webrequest", "invoke-restmethod", "start-bitstransfer", "bitsadmin", "tftp"}))
    return true;
  // certutil mainly manages certificates; it counts as a downloader only with these options.
  if (n == "certutil") return call.has({"-urlcache", "/urlcache", "-verifyctl", "/verifyctl"});
  return false;
}

bool sends(const Call& call) {
  // Fetchers count as senders because tools like curl can upload too.
  return fetches(call) ||
         name_in(call.name, {"nc", "ncat", "netcat", "socat", "telnet", "scp", "sftp", "rsync", "ftp", "ssh",
                             "send-mailmessage", "mail", "mailx", "sendmail", "mutt", "msmtp", "rclone", "smbclient",
                             "openssl", "gsutil", "aws", "az"});
}

bool is_shell(std::string_view name) {
  return name_in(name, {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "fish", "csh", "tcsh", "busybox"});
}

bool is_interpreter(std::string_view name) {
  // The prefixes cover versioned names such as "python3.11".
  if (is_shell(name) || name.starts_with("python") || name.starts_with("pypy")) return true;
  return name_in(name, {"powershell", "pwsh", "cmd", "py", "perl", "ruby", "node", "nodejs", "deno", "bun", "php",
                        "lua", "luajit", "tclsh", "wish", "rscript", "julia", "osascript", "cscript", "wscript",
                        "source", "."});
}

std::vector<std::string> written_files(const Call& call) {
  const std::string& n = call.name;
  std::vector<std::string> ops = call.operands();
  if (name_in(n, {"tee", "truncate", "touch", "shred", "set-content", "add-content", "out-file", "new-item", "ni",
                  "clear-content", "clc", "ac", "copy-item", "cpi", "move-item", "mi", "rename-item", "rni",
                  "set-acl", "fallocate"}))
    return ops;
  if (name_in(n, {"cp", "mv", "install", "ln", "rsync", "copy", "move", "xcopy", "robocopy", "ren", "rename"})) {
    if (ops.empty()) return {};
    std::vector<std::string> targets = option_values(call, {"-t", "--target-directory"});
    // robocopy takes source, destination and then file filters, so "robocopy src dst *.txt" writes
    // to "dst", the second operand; the others name their target last.
    targets.push_back(n == "robocopy" && ops.size() >= 2 ? ops[1] : ops.back());
    return targets;
  }
  if (n == "sed" && (call.has_short('i') || call.has_prefix("--in-place"))) {
    // The first operand is taken as the script, so "sed -i s/a/b/ x y" gives "x" and "y".
    if (ops.size() > 1) return {ops.begin() + 1, ops.end()};
    return {};
  }
  if (n == "dd") {
    std::vector<std::string> out;
    for (const std::string& op : ops)
      if (op.starts_with("of=")) out.push_back(op.substr(3));
    return out;
  }
  return downloaded_files(call);
}

std::vector<std::string> downloaded_files(const Call& call) {
  const std::string& n = call.name;
  std::vector<std::string> out;
  if (name_in(n, {"curl", "xh"})) {
    out = option_values(call, {"-o", "--output"});
    if (call.has({"-O", "--remote-name"}) || call.has_short('O')) out.push_back(url_file_name(call.operands()));
  } else if (name_in(n, {"wget", "wget2"})) {
    out = option_values(call, {"-O", "--output-document"});
    // wget saves to disk unasked, so without an output option the name comes from the URL; curl
    // prints unless told to save.
    if (out.empty()) out.push_back(url_file_name(call.operands()));
  } else if (name_in(n, {"iwr", "invoke-webrequest", "irm", "invoke-restmethod"})) {
    out = option_values(call, {"-OutFile", "-o", "-out"});
  } else if (n == "start-bitstransfer") {
    out = option_values(call, {"-Destination"});
    std::vector<std::string> ops = call.operands();
    if (out.empty() && ops.size() >= 2) out.push_back(ops[1]);
  } else if (n == "certutil" && fetches(call)) {
    std::vector<std::string> ops = call.operands();
    // In "certutil -urlcache -f URL out.bin" the last operand is the output file; if the last
    // operand is a URL, no name was given.
    if (!ops.empty() && ops.back().find("://") == std::string::npos) out.push_back(ops.back());
  } else if (n == "bitsadmin" || n == "aria2c") {
    std::vector<std::string> ops = call.operands();
    if (!ops.empty()) out.push_back(ops.back());
  }
  // "-" means standard output, and an empty name means url_file_name() found nothing, so neither
  // is a file to report.
  std::erase_if(out, [](const std::string& name) { return name.empty() || name == "-"; });
  return out;
}

}  // namespace velmora::tools::shell
