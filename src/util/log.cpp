#include "util/log.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include "util/files.hpp"
#include "util/time.hpp"

namespace velmora::log {

namespace fs = std::filesystem;

namespace {
struct State {
  std::mutex mutex;
  fs::path file;
  std::uintmax_t max_bytes = 0;
  int backups = 0;
  std::FILE* out = nullptr;  // owner-only, not inherited by children (util/files)
  std::uintmax_t size = 0;
  std::map<std::string, Level, std::less<>> thresholds{{"", Level::info}};
};

State& state() {
  static State s;
  return s;
}

Level threshold_for(const State& s, std::string_view logger) {
  // The most specific configured ancestor decides ("a.b.c" looks at "a.b.c", "a.b", "a", "").
  std::string_view name = logger;
  while (true) {
    if (auto it = s.thresholds.find(name); it != s.thresholds.end()) return it->second;
    if (name.empty()) return Level::info;
    auto dot = name.rfind('.');
    name = dot == std::string_view::npos ? std::string_view{} : name.substr(0, dot);
  }
}

void close_file(State& s) {
  if (s.out) std::fclose(s.out);
  s.out = nullptr;
}

void rotate(State& s) {
  close_file(s);
  std::error_code ec;
  auto numbered = [&](int n) { return fs::path(s.file) += "." + std::to_string(n); };
  fs::remove(numbered(s.backups), ec);
  for (int n = s.backups - 1; n >= 1; --n) fs::rename(numbered(n), numbered(n + 1), ec);
  fs::rename(s.file, numbered(1), ec);
  s.out = open_private_file(s.file, true);
  s.size = 0;
}
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warning: return "WARNING";
    case Level::error: return "ERROR";
    case Level::critical: return "CRITICAL";
  }
  return "INFO";
}

void open_file(const fs::path& file, std::uintmax_t max_bytes, int backups) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.file = file;
  s.max_bytes = max_bytes;
  s.backups = backups;
  close_file(s);
  s.out = open_private_file(file, true);
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  s.size = ec ? 0 : size;
}

void set_threshold(std::string_view logger, Level level) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.thresholds.insert_or_assign(std::string(logger), level);
}

namespace {
// Messages carry text from outside (a client's name, a service's error): a line break or a terminal
// control in them would start a forged line or rewrite the screen of whoever reads the log, so each
// control character is written as an escape. Details keep their lines, each indented under the entry.
void append_escaped(std::string& line, std::string_view text, bool keep_lines) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n' && keep_lines) line += "\n  ";
    else if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else if (c == '\t') line += '\t';
    else if (byte < 0x20 || byte == 0x7f) line.append("\\x").append(1, DIGITS[byte >> 4]).append(1, DIGITS[byte & 15]);
    else line += c;
  }
}
}  // namespace

void write(Level level, std::string_view logger, std::string_view message, std::string_view details) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (level < threshold_for(s, logger) || !s.out) return;
  std::string line = local_timestamp_ms();
  line.append(" ").append(level_name(level)).append(" ").append(logger).append(": ");
  append_escaped(line, message, false);
  while (details.ends_with('\n')) details.remove_suffix(1);
  if (!details.empty()) {
    line.append("\n  ");
    append_escaped(line, details, true);
  }
  line += '\n';
  // An empty file is never rotated: a single huge line would otherwise leave empty copies behind.
  if (s.max_bytes && s.size > 0 && s.size + line.size() >= s.max_bytes) rotate(s);
  std::fwrite(line.data(), 1, line.size(), s.out);
  std::fflush(s.out);
  s.size += line.size();
}

}  // namespace velmora::log
