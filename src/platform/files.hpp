#pragma once
// The user's folders and files that must be created in a way only the operating system can promise.
#include <filesystem>
#include <string_view>

namespace velmora::platform {

// The signed-in user's home folder ("~").
std::filesystem::path home_folder();

// Creates a new file with a unique name "{prefix}{random}{suffix}" in `folder`, never replacing an
// existing file, writes `bytes` into it and returns its path. Throws std::filesystem::filesystem_error;
// nothing is left behind on failure.
std::filesystem::path create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                         std::string_view suffix, std::string_view bytes);

}  // namespace velmora::platform
