#pragma once
// The path expansion all file tools share, and the system folders whose writes are rated dangerous.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/files.hpp"

namespace velmora::tools::files {

// Blanks and double quotes stripped at both ends, a leading "~" made the home folder, %NAME%, $NAME and
// ${NAME} replaced, then absolute against the working folder and normalised ("." and ".." resolved,
// the system's own separators, no trailing separator).
std::string expand_path(std::string_view raw);

// The folders whose writes are rated dangerous, lower-cased: SystemRoot (or C:\Windows) and the two
// program folders on C:, then each folder of `known_to_the_system` not already among them.
std::vector<std::string> system_folders(const std::vector<std::filesystem::path>& known_to_the_system);

}  // namespace velmora::tools::files
