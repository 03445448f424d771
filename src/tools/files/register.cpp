#include "tools/files/register.hpp"

#include "platform/files.hpp"
#include "tools/base/base.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/paths.hpp"
#include "tools/files/ratings.hpp"

namespace velmora::tools {

void register_file_tools() {
  const Json text_type = {{"type", "string"}};
  const Json integer_type = {{"type", "integer"}};
  const Json boolean_type = {{"type", "boolean"}};

  tool({.name = "read_file",
        .description = "Read a text file (UTF-8, auto-detects cp1251). Use offset/limit (in characters) for big files.",
        .params = {param("path", text_type), param("offset", integer_type, 0),
                   param("limit", {{"type", "integer"}, {"description", "max characters, default 20000"}},
                         files::READ_DEFAULT_LIMIT)},
        .func = [](const Args& a) { return files::read_file(a.text("path"), a.integer("offset"), a.integer("limit")); },
        .risk = 0,
        .assess = files::assess_read,
        .title = "Чтение файла"});

  tool({.name = "write_file",
        .description = "Create or overwrite a text file (UTF-8). Creates parent folders. append=true to add to the end.",
        .params = {param("path", text_type), param("content", text_type), param("append", boolean_type, false)},
        .func = [](const Args& a) { return files::write_file(a.text("path"), a.text("content"), a.boolean("append")); },
        .risk = 1,
        .assess = [folders = files::system_folders(platform::system_folders())](const Json& args) { return files::assess_write(args, folders); },
        .risk_of = files::write_risk,
        .title = "Запись файла"});

  tool({.name = "list_dir",
        .description = "List files and folders with sizes and modification dates. pattern — glob like *.pdf. "
                       "recursive=true walks subfolders (limited to 500 entries).",
        .params = {param("path", text_type), param("pattern", text_type, nullptr),
                   param("recursive", boolean_type, false)},
        .func = [](const Args& a) { return files::list_dir(a.text("path"), a.text_or("pattern", ""), a.boolean("recursive")); },
        .risk = 0,
        .title = "Список файлов"});

  tool({.name = "search_files",
        .description = "Find files by name (glob) and/or by text content (regex, case-insensitive) under a folder. "
                       "Returns matching paths with line snippets.",
        .params = {param("path", text_type),
                   param("name_pattern", {{"type", "string"}, {"description", "glob, e.g. *.txt"}}, nullptr),
                   param("text", {{"type", "string"}, {"description", "regex to search inside files"}}, nullptr),
                   param("max_results", integer_type, files::SEARCH_DEFAULT_RESULTS)},
        .func =
            [](const Args& a) {
              return files::search_files(a.text("path"), a.text_or("name_pattern", ""), a.text_or("text", ""),
                                         a.integer("max_results"));
            },
        .risk = 0,
        .assess = files::assess_search,
        .title = "Поиск файлов"});
}

}  // namespace velmora::tools
