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

// Creates APP_DIR, SESSIONS_DIR and LOG_DIR where missing and makes them, the settings file and the
// files in those two folders the owner's alone (folders 0700, files 0600): the settings hold the access
// token in clear. Looser modes left by earlier versions or by hand are tightened; links are left
// alone. Throws std::filesystem::filesystem_error when the data folder cannot be created.
void prepare_data_folder();

}  // namespace velmora::config
