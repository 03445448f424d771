#pragma once
// Process-wide pieces every module shares: the program's name, notifications and the log set-up.
#include <filesystem>
#include <functional>
#include <string>

#include "util/version.hpp"

namespace velmora {

inline constexpr const char* APP_NAME = "Velmora AI";

using Notifier = std::function<void(const std::string& title, const std::string& message)>;
// Installs the notifier (an empty function removes it).
void set_notifier(Notifier notifier);
// Shows a notification through the notifier, or writes it to the log. Never fails.
void notify(const std::string& title, const std::string& message);

// Opens "velmora.log" in `log_dir` (created with its parents) with rotation at 2,000,000 bytes into
// three numbered copies, the INFO threshold, and quieter thresholds for the libraries' own diagnostics.
// Returns the log file's path. Throws std::filesystem::filesystem_error when the folder cannot be made.
std::filesystem::path setup_logging(const std::filesystem::path& log_dir);

// Logger names of the components whose routine output is held back.
namespace loggers {
inline constexpr const char* HTTP_CLIENT = "http.client";
inline constexpr const char* MODEL_CLIENT = "model.client";
inline constexpr const char* ACCESS = "http.access";
inline constexpr const char* COM = "com";
inline constexpr const char* EVENT_LOOP = "asio";
}  // namespace loggers

}  // namespace velmora
