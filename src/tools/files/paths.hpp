#pragma once
// The path expansion all file tools share, and the rating of writes into the system folders.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/files.hpp"
#include "util/json.hpp"

namespace velmora::tools::files {

// Blanks and double quotes stripped at both ends, a leading "~" made the home folder, %NAME%, $NAME and
// ${NAME} replaced, then absolute against the working folder and normalised ("." and ".." resolved,
// the system's own separators, no trailing separator).
std::string expand_path(std::string_view raw);

// The folders whose writes are rated dangerous, lower-cased: SystemRoot (or C:\Windows) and the two
// program folders on C:, then each folder of `known_to_the_system` not already among them.
std::vector<std::string> system_folders(const std::vector<std::filesystem::path>& known_to_the_system);

// The reason a write_file call is dangerous: its expanded, lower-cased path begins with one of
// `folders` (plain text prefix, separators not considered); empty text otherwise.
std::string assess_write(const Json& args, const std::vector<std::string>& folders);

}  // namespace velmora::tools::files
