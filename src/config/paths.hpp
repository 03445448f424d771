#pragma once
// Where the program keeps its files. Fixed at the first call, from the environment.
#include <filesystem>

namespace velmora::config {

// VELMORA_HOME when set and not empty; else "Velmora" in APPDATA (when set) or in the home folder.
const std::filesystem::path& APP_DIR();
std::filesystem::path CONFIG_PATH();   // APP_DIR/config.json
std::filesystem::path SESSIONS_DIR();  // APP_DIR/sessions
std::filesystem::path LOG_DIR();       // APP_DIR/logs
std::filesystem::path BIN_DIR();       // APP_DIR/bin

}  // namespace velmora::config
