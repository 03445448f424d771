#pragma once
// Where a file tool's path really leads, and the places whose files deserve the user's word: those that
// run code at sign-in or at a shell's start, the SSH settings, the program's own data and secrets key.
#include <filesystem>
#include <string>

namespace velmora::tools::files {

// An expanded path (see expand_path) with every symbolic link on it followed, a link to a file that is
// not there yet included, and ".." taken after the link before it, as the system opens it. Parts that do
// not exist stay as written.
std::filesystem::path resolve_path(const std::filesystem::path& expanded);

// Why writing the resolved path `path` needs approval, naming it; empty text when nothing speaks against it.
std::string write_place_reason(const std::filesystem::path& path);

// Why reading the resolved file `path` needs approval (the settings file, the secrets key), or empty text.
std::string read_place_reason(const std::filesystem::path& path);

// Why a search of file contents under the resolved folder `folder`, among files whose names `pattern`
// matches (empty: all), needs approval: it would read the settings file or the secrets key. Or empty text.
std::string search_place_reason(const std::filesystem::path& folder, const std::string& pattern);

}  // namespace velmora::tools::files
