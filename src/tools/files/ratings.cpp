#include "tools/files/ratings.hpp"

#include "platform/files.hpp"
#include "tools/base/text.hpp"
#include "tools/files/paths.hpp"
#include "tools/files/places.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::tools::files {

namespace fs = std::filesystem;

namespace {

// An argument as the tool reads it: missing or null: empty text; not text: its text form.
std::string text_argument(const Json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || args[name].is_null()) return "";
  const Json& value = args[name];
  return value.is_string() ? value.get<std::string>() : value_text(value);
}

fs::path resolved_argument(const Json& args, const char* name) {
  return resolve_path(to_path(expand_path(text_argument(args, name))));
}

bool in_system_folder(const std::string& path, const std::vector<std::string>& folders) {
  const std::string lower = text::to_lower(path);
  for (const std::string& folder : folders) {
    if (lower.starts_with(folder)) return true;
  }
  return false;
}

}  // namespace

std::string assess_write(const Json& args, const std::vector<std::string>& folders) {
  const std::string expanded = expand_path(text_argument(args, "path"));
  const fs::path resolved = resolve_path(to_path(expanded));
  if (in_system_folder(expanded, folders) || in_system_folder(path_text(resolved), folders))
    return "Запись в системную папку Windows";
  return write_place_reason(resolved);
}

int write_risk(const Json& args) {
  if (args.is_object() && args.contains("append") && flag_value(args["append"])) return 1;
  const auto existing = platform::file_info(resolved_argument(args, "path"));
  return existing && !existing->folder ? 2 : 1;
}

std::string assess_read(const Json& args) { return read_place_reason(resolved_argument(args, "path")); }

std::string assess_search(const Json& args) {
  if (text_argument(args, "text").empty()) return "";  // names only: no file is read
  return search_place_reason(resolved_argument(args, "path"), text_argument(args, "name_pattern"));
}

}  // namespace velmora::tools::files
