#pragma once
// The four file tools as plain functions; register.cpp binds them to the registry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/base/result.hpp"

namespace velmora::tools::files {

inline constexpr std::int64_t READ_DEFAULT_LIMIT = 20000;
inline constexpr std::int64_t READ_MIN_LIMIT = 100;
inline constexpr std::int64_t READ_MAX_LIMIT = 200000;
inline constexpr std::size_t NUL_WINDOW = 4000;  // characters for read_file, bytes for search_files
inline constexpr std::size_t LIST_LIMIT = 500;
inline constexpr std::int64_t SEARCH_DEFAULT_RESULTS = 100;
inline constexpr std::size_t SEARCH_MAX_FILE_BYTES = 5000000;
inline constexpr std::size_t SEARCH_SCAN_CAP = 200000;
inline constexpr std::size_t SNIPPET_LENGTH = 200;

// Reads a text file in slices of code points. Fails (throws) only where the registry should report it.
ToolResult read_file(std::string_view path, std::int64_t offset = 0, std::int64_t limit = READ_DEFAULT_LIMIT);
// Creates, overwrites or extends a file with UTF-8 text, creating the parent folders.
ToolResult write_file(std::string_view path, std::string_view content, bool append = false);
// Lists a folder (or its tree) with sizes and local modification dates; empty pattern: every file.
ToolResult list_dir(std::string_view path, std::string_view pattern = {}, bool recursive = false);
// Finds files by name and by a case-insensitive expression over their lines; empty: not filtered.
ToolResult search_files(std::string_view path, std::string_view name_pattern = {}, std::string_view text = {},
                        std::int64_t max_results = SEARCH_DEFAULT_RESULTS);

}  // namespace velmora::tools::files
