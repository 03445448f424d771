#pragma once
// The ratings of the file tools' calls, from the files they would really touch: the path expanded as
// the tool expands it, then its links followed.
#include <string>
#include <vector>

#include "util/json.hpp"

namespace velmora::tools::files {

// The reason a write_file call is dangerous, or empty text: its expanded or resolved path, lower-cased,
// begins with one of the system `folders` (a plain text prefix, separators not considered), or it
// leads into a place that runs code at sign-in or at a shell's start, the SSH settings, the program's
// data folder or the secrets key (the reason names the resolved path).
std::string assess_write(const Json& args, const std::vector<std::string>& folders);

// write_file's risk: 2 for replacing what an existing file
// holds (the user may lose it), 1 for appending or creating a file.
int write_risk(const Json& args);

// The reason a read_file call is dangerous: it reads the settings file or the secrets key.
std::string assess_read(const Json& args);

// The reason a search_files call is dangerous: it searches contents ("text") in a folder holding the
// settings file or the secrets key, among names its "name_pattern" matches.
std::string assess_search(const Json& args);

}  // namespace velmora::tools::files
