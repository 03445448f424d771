#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "temp_dir.hpp"
#include "tools/files/file_tools.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velmora::tools::files {
namespace {

namespace fs = std::filesystem;
using velmora::test::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

// The names at the end of the listing's lines (after the header).
std::vector<std::string> names_of(const std::string& listing) {
  std::vector<std::string> names;
  std::vector<std::string> lines = lines_of(listing);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    names.push_back(line.starts_with("[DIR]  ") || line.starts_with("... ") ? line : line.substr(32));
  }
  return names;
}

// A relative path as the listing shows it, with the platform's separator.
std::string native(const std::string& relative) { return path_text(to_path(relative).make_preferred()); }

class ListDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // "A.txt" and "a.pdf": Windows' file names ignore case, so no two names here differ only in case.
    for (const char* name : {"b.txt", "A.txt", "a.pdf", "Z.PDF", "я.txt", "sub/c.txt", "sub/deep/d.pdf", "Alpha/e.txt"})
      dir.write(name, "x");
    fs::create_directories(dir.path() / "empty");
  }
  TempDir dir;
};

TEST_F(ListDir, SortsByCodePointWithFoldersFirst) {
  ToolResult result = list_dir(dir.text());
  EXPECT_FALSE(result.is_error);
  EXPECT_TRUE(result.text.starts_with(dir.text() + "\n"));
  EXPECT_EQ(names_of(result.text), (std::vector<std::string>{"[DIR]  Alpha", "[DIR]  empty", "[DIR]  sub", "A.txt",
                                                              "Z.PDF", "a.pdf", "b.txt", "я.txt"}));
}

TEST_F(ListDir, LineHasGroupedSizeAndLocalMinute) {
  TempDir other;
  fs::path file = other.write("big.bin", "");
  fs::resize_file(file, 1234567);
  std::chrono::sys_seconds when = std::chrono::sys_days(std::chrono::year(2024) / 2 / 29) + std::chrono::hours(13) +
                                   std::chrono::minutes(7);
  fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
  std::string date = format_local(std::chrono::duration<double>(when.time_since_epoch()).count(), "%Y-%m-%d %H:%M");
  EXPECT_EQ(list_dir(other.text()).text, other.text() + "\n   1,234,567  " + date + "  big.bin");

  struct Case {
    std::uintmax_t size;
    std::string column;
  } cases[] = {{0, "           0"}, {999, "         999"}, {1000, "       1,000"},
               {1000000000, "1,000,000,000"}};  // wider than twelve: the field widens
  for (const Case& c : cases) {
    fs::resize_file(file, c.size);  // sparse
    EXPECT_EQ(lines_of(list_dir(other.text()).text).at(1).substr(0, c.column.size() + 2), c.column + "  ") << c.size;
  }
}

TEST_F(ListDir, PatternIsCaselessAndLeavesFolders) {
  EXPECT_EQ(names_of(list_dir(dir.text(), "*.PDF").text),
            (std::vector<std::string>{"[DIR]  Alpha", "[DIR]  empty", "[DIR]  sub", "Z.PDF", "a.pdf"}));
  EXPECT_EQ(names_of(list_dir(dir.text(), "[!ab]?txt").text),
            (std::vector<std::string>{"[DIR]  Alpha", "[DIR]  empty", "[DIR]  sub", "я.txt"}));
}

TEST_F(ListDir, RecursiveWalksDepthFirstWithRelativePaths) {
  EXPECT_EQ(names_of(list_dir(dir.text(), "", true).text),
            (std::vector<std::string>{"A.txt", "Z.PDF", "a.pdf", "b.txt", "я.txt", native("Alpha/e.txt"),
                                      native("sub/c.txt"), native("sub/deep/d.pdf")}));
  EXPECT_EQ(names_of(list_dir(dir.text(), "*.pdf", true).text),
            (std::vector<std::string>{"Z.PDF", "a.pdf", native("sub/deep/d.pdf")}));
}

TEST_F(ListDir, StopsAtFiveHundredFiles) {
  TempDir many;
  for (int i = 0; i < 600; ++i) many.write("f" + std::to_string(1000 + i), "");
  fs::create_directories(many.path() / "x");
  fs::create_directories(many.path() / "y");
  std::vector<std::string> lines = lines_of(list_dir(many.text()).text);
  ASSERT_EQ(lines.size(), 1u + 2 + 500 + 1);  // header, folders (not counted), files, the note
  EXPECT_EQ(lines[3].substr(32), "f1000");
  EXPECT_EQ(lines[502].substr(32), "f1499");
  EXPECT_EQ(lines.back(), "... (limit 500 reached)");

  // Exactly 500 files also end with the note.
  for (int i = 500; i < 600; ++i) fs::remove(many.path() / ("f" + std::to_string(1000 + i)));
  EXPECT_EQ(lines_of(list_dir(many.text()).text).back(), "... (limit 500 reached)");
  fs::remove(many.path() / "f1000");
  EXPECT_EQ(lines_of(list_dir(many.text()).text).back().substr(32), "f1499");
}

TEST_F(ListDir, NotAFolderIsANormalResult) {
  for (fs::path path : {dir.path() / "b.txt", dir.path() / "missing"}) {
    ToolResult result = list_dir(path.string());
    EXPECT_FALSE(result.is_error);
    EXPECT_EQ(result.text, "not a directory: " + path.string());
  }
  EXPECT_EQ(list_dir((dir.path() / "empty").string()).text, (dir.path() / "empty").string() + "\n(empty)");
  EXPECT_EQ(list_dir(dir.text(), "*.none", true).text, dir.text() + "\n(empty)");
}

}  // namespace
}  // namespace velmora::tools::files
