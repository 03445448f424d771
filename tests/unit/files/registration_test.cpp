/*
 * Checks the file tools as the registry exposes them, not as plain functions. The fixture refills
 * the global REGISTRY before each test. One test turns the registered specs into JSON and compares
 * them with a literal copy, so changed wording or order fails it. The other sends loosely typed
 * arguments through run_tool and reads the same temporary file back, which shows how arguments are
 * converted and how failures become error texts.
 */
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tools/base/base.hpp"
#include "tools/files/register.hpp"

namespace velmora::tools {
namespace {

class FileToolRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is shared by the whole process. Entries left by an earlier test would upset the
    // exact comparison of the list, so it is emptied before registering.
    REGISTRY.clear();
    register_file_tools();
  }
};

TEST_F(FileToolRegistration, RegistersTheFourToolsExactly) {
  // JSON arrays compare in order, so this also fixes the order of registration. A change to a
  // title, description or parameter schema has to be made here as well.
  const Json expected = Json::parse(R"([
    {"name": "read_file", "risk": 0, "title": "Чтение файла",
     "description": "Read a text file (UTF-8, auto-detects cp1251). Use offset/limit (in characters) for big files.",
     "parameters": {"properties": {"path": {"type": "string"}, "offset": {"type": "integer"},
                                   "limit": {"type": "integer", "description": "max characters, default 20000"}},
                    "required": ["path"], "type": "object", "additionalProperties": false}},
    {"name": "write_file", "risk": 1, "title": "Запись файла",
     "description": "Create or overwrite a text file (UTF-8). Creates parent folders. append=true to add to the end.",
     "parameters": {"properties": {"path": {"type": "string"}, "content": {"type": "string"},
                                   "append": {"type": "boolean"}},
                    "required": ["path", "content"], "type": "object", "additionalProperties": false}},
    {"name": "list_dir", "risk": 0, "title": "Список файлов",
     "description": "List files and folders with sizes and modification dates. pattern — glob like *.pdf. recursive=true walks subfolders (limited to 500 entries).",
     "parameters": {"properties": {"path": {"type": "string"}, "pattern": {"type": "string"},
                                   "recursive": {"type": "boolean"}},
                    "required": ["path"], "type": "object", "additionalProperties": false}},
    {"name": "search_files", "risk": 0, "title": "Поиск файлов",
     "description": "Find files by name (glob) and/or by text content (regex, case-insensitive) under a folder. Returns matching paths with line snippets.",
     "parameters": {"properties": {"path": {"type": "string"},
                                   "name_pattern": {"type": "string", "description": "glob, e.g. *.txt"},
                                   "text": {"type": "string", "description": "regex to search inside files"},
                                   "max_results": {"type": "integer"}},
                    "required": ["path"], "type": "object", "additionalProperties": false}}
  ])");
  Json actual = Json::array();
  for (const ToolSpec& spec : REGISTRY) {
    EXPECT_FALSE(spec.gui) << spec.name;
    // A tool with an assess function can have its risk judged from its arguments. Here list_dir
    // must have none and the other tools must have one.
    EXPECT_EQ(static_cast<bool>(spec.assess), spec.name != "list_dir") << spec.name;
    actual.push_back({{"name", spec.name}, {"risk", spec.risk}, {"title", spec.title},
                      {"description", spec.description}, {"parameters", spec.parameters}});
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(json::compact(actual), json::compact(expected));  // member order too
}

TEST_F(FileToolRegistration, RunsThroughTheRegistry) {
  velmora::test::TempDir dir;
  std::string file = (dir.path() / "n.txt").string();
  // Values of the wrong type are converted, not refused: the number 12345 becomes the five
  // characters "12345", and "no" counts as false, since the reply says "written" and not
  // "appended".
  EXPECT_EQ(run_tool("write_file", {{"path", file}, {"content", 12345}, {"append", "no"}}).text,
            "written 5 chars -> " + file);
  // The text "2.9" is cut to offset 2 and the unknown argument "extra" is ignored. With no limit
  // given the slice runs to the end, so 2..5 of "12345" is "345".
  ToolResult read = run_tool("read_file", {{"path", file}, {"offset", "2.9"}, {"extra", 1}});
  EXPECT_EQ(read.text, "[" + file + "] 5 bytes, 5 chars; showing 2..5\n345");

  // The unclosed group makes the search throw. run_tool turns the exception into an error result
  // that names the tool; only this prefix is fixed, not the regex library's message.
  ToolResult bad = run_tool("search_files", {{"path", dir.text()}, {"text", "("}});
  EXPECT_TRUE(bad.is_error);
  EXPECT_TRUE(bad.text.starts_with("Ошибка инструмента search_files: ")) << bad.text;
  // A missing required argument gets a prefix of its own, so it can be told from a tool that
  // failed while running.
  EXPECT_TRUE(run_tool("read_file", {{"offset", 1}}).text.starts_with("Неверные аргументы для read_file: "));

  // The system folders here are the Windows ones, so nothing under the temporary folder is flagged.
  EXPECT_EQ(assess_risk("write_file", {{"path", (dir.path() / "new.txt").string()}}), std::make_pair(1, std::string()));
}

}  // namespace
}  // namespace velmora::tools
