#pragma once
// The program's log: named loggers writing whole lines to one rotating file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::log {

enum class Level { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };

std::string_view level_name(Level level);

// Directs every logger to `file`, rotating it at `max_bytes` into `backups` numbered copies.
// Until this is called lines go nowhere.
void open_file(const std::filesystem::path& file, std::uintmax_t max_bytes, int backups);
// Lines below `level` are dropped: for the whole log (name empty) or for one logger and its children.
void set_threshold(std::string_view logger, Level level);

void write(Level level, std::string_view logger, std::string_view message, std::string_view details = {});

inline void debug(std::string_view logger, std::string_view message) { write(Level::debug, logger, message); }
inline void info(std::string_view logger, std::string_view message) { write(Level::info, logger, message); }
inline void warning(std::string_view logger, std::string_view message) { write(Level::warning, logger, message); }
inline void error(std::string_view logger, std::string_view message, std::string_view details = {}) {
  write(Level::error, logger, message, details);
}

}  // namespace velmora::log
