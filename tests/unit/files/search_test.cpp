/*
 * Tests the search for a first matching line, then the folder search that reports such lines.
 * LineSearch is held against a slow reference that splits the text and tries each line alone, over
 * every pairing of an expression table with a text table. The folder tests build a small tree in a
 * temporary folder and check the summary line and the hits. Hits are sorted before comparing,
 * because the order in which a folder is walked is not fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "temp_dir.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/line_search.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace velmora::tools::files {
namespace {

namespace fs = std::filesystem;
using velmora::test::TempDir;

// Drops the summary line and returns the rest sorted. A text without a line break comes back
// whole, because npos + 1 wraps to 0; a text ending in a line break gives an empty last entry.
std::vector<std::string> hit_lines(const std::string& result) {
  std::vector<std::string> lines;
  std::size_t start = result.find('\n') + 1;
  for (std::size_t end; (end = result.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(result.substr(start, end - start));
  lines.push_back(result.substr(start));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The first matching line as a search of every line on its own finds it.
std::optional<std::pair<std::size_t, std::string>> reference_first(std::string_view expression, std::string_view text) {
  Regex regex(expression);
  // split_lines decides what a line is, so LineSearch has to agree with it on every separator in
  // the texts below, not just on "\n".
  std::vector<std::string> lines = text::split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (regex.search(lines[i])) return std::make_pair(i + 1, lines[i]);
  }
  return std::nullopt;
}

// Many of these expressions would give another answer if run over the whole text. In "foo\nbar\n",
// "o\\nb" and "[^a]b" both match across the line break, yet no single line matches, so the right
// result is no hit.
TEST(LineSearch, AgreesWithALineByLineSearch) {
  const char* expressions[] = {
      "foo", "FOO", "привет", "o\\s+b", "a.b", "x*", "\\bbar\\b", "^bar", "bar$", "^$", "(?<=a)b", "(?<!a)b",
      "\\Abar", "bar\\z", "o\\nb", "[^a]b", "(?>\\S*)\\b", "a++b", "\\x{FFFD}", "\\s", "(?m)^b", "(?x) b a r # [\n",
      "[[:alpha:]]ar$", "\\Q^\\Ebar",
  };
  // The literals are split after some hex escapes because an escape takes every hex digit that
  // follows: "\x0bbar" would swallow the "ba" of "bar".
  const std::string texts[] = {
      "",
      "\n",
      "foo\nbar\n",
      "zzz\r\nfoo bar\r\nbar",
      "a\rb\x0b" "bar\x0c" "c\x1c" "bar\x1d" "b\x1e" "foo",
      "x\xC2\x85" "bar\xE2\x80\xA8" "ab\xE2\x80\xA9" "b",
      "ПРИВЕТ\nмир",
      "aaa\n\n\nbar  \nfoo",
      "a\xEF\xBF\xBD" "b\n",
      "one\ntwo\r\rbar\n",
      "ab\n  ",
  };
  for (const char* expression : expressions) {
    // One object serves all the texts, so anything it carried over from one search to the next
    // would show up as a mismatch.
    LineSearch search(expression);
    for (const std::string& text : texts) {
      auto expected = reference_first(expression, text);
      auto hit = search.first(text);
      // ASSERT leaves the test on a mismatch, so expected holds a value wherever hit does below.
      ASSERT_EQ(hit.has_value(), expected.has_value()) << expression << " in " << testing::PrintToString(text);
      if (hit) {
        EXPECT_EQ(hit->number, expected->first) << expression << " in " << testing::PrintToString(text);
        EXPECT_EQ(hit->line, expected->second) << expression;
      }
    }
  }
}

// The accepted list has look-alikes that must not be refused: "$" inside a class, escaped anchors,
// a named group that starts like a lookbehind, and a lazy "+?" beside the possessive "++". In the
// refused list, "\\Q[\\E^a" quotes the bracket, so no class is open and "^" is a real anchor.
TEST(LineSearch, WholeTextOnlyForContextFreeExpressions) {
  for (const char* yes : {"foo", "\\bfoo\\b", "[^$]x", "a|b", "(?i:x)", "(?<name>x)\\k<name>", "\\^\\$", "x{2}", "a+?"})
    EXPECT_TRUE(matches_context_free(yes)) << yes;
  for (const char* no : {"^x", "x$", "(?=x)", "(?!x)", "(?<=x)", "(?<!x)", "(?>x)", "x++", "x*+", "\\Ax", "x\\z", "\\Gx",
                         "a\\Kb", "(*COMMIT)", "(?x)a", "\\Q[\\E^a", "[[:alpha:]]^"})
    EXPECT_FALSE(matches_context_free(no)) << no;
}

class SearchFiles : public ::testing::Test {
 protected:
  TempDir dir;
  std::string at(const std::string& relative) const { return path_text((dir.path() / to_path(relative)).make_preferred()); }
};

TEST_F(SearchFiles, FindsFirstMatchingLinePerFile) {
  dir.write("a.txt", "nothing\n   first Needle here   \nneedle again\n");
  dir.write("b.log", "x\x0by\x1cz\xE2\x80\xA8needle\n");  // the separators of the line split count
  dir.write("c.txt", "ПРИВЕТ мир\n");
  dir.write("long.txt", "needle" + std::string(300, 'x') + "\n");
  dir.write("sub/d.txt", "no match\n");
  ToolResult result = search_files(dir.text(), "", "needle");
  EXPECT_FALSE(result.is_error);
  EXPECT_TRUE(result.text.starts_with("scanned 5 files, 3 hits\n")) << result.text;
  EXPECT_EQ(hit_lines(result.text), (std::vector<std::string>{
                                        at("a.txt") + ":2: first Needle here",
                                        at("b.log") + ":4: needle",
                                        at("long.txt") + ":1: needle" + std::string(194, 'x'),
                                    }));
  // Both filters ignore case, Cyrillic included. "*.TXT" takes the four .txt files, the one in the
  // subfolder too, and leaves out b.log.
  EXPECT_EQ(search_files(dir.text(), "*.TXT", "привет").text, "scanned 4 files, 1 hits\n" + at("c.txt") + ":1: ПРИВЕТ мир");
  EXPECT_EQ(search_files(dir.text(), "*.none").text, "scanned 0 files, 0 hits\n(nothing found)");
}

TEST_F(SearchFiles, NamesOnlyAndTheResultLimit) {
  for (int i = 0; i < 150; ++i) dir.write("f" + std::to_string(i) + ".txt", "");
  // Without a text expression each file whose name fits is a hit. The default limit of 100
  // therefore stops the walk after 100 of the 150 files.
  ToolResult result = search_files(dir.text());
  std::vector<std::string> hits = hit_lines(result.text);
  EXPECT_TRUE(result.text.starts_with("scanned 100 files, 100 hits (limit)\n"));
  EXPECT_EQ(hits.size(), 100u);
  EXPECT_TRUE(hits[0].starts_with(at("f")));

  // "?" stands for exactly one character: f10 to f19 fit, f1 and f100 do not.
  EXPECT_EQ(search_files(dir.text(), "f1?.txt").text.substr(0, 24), "scanned 10 files, 10 hit");
  // No hit before the limit: the search ends after the first file that was searched.
  EXPECT_EQ(search_files(dir.text(), "", "zzz", 0).text, "scanned 1 files, 0 hits (limit)\n");
}

TEST_F(SearchFiles, SkipsFoldersBinariesAndLargeFiles) {
  // None of these folders is entered; "Node_Modules" shows that case does not matter. The whole
  // name has to fit, so ".gitx" below is searched.
  for (const char* folder : {".git", "node_modules", "__pycache__", "$RECYCLE.BIN", "Node_Modules"})
    dir.write(std::string(folder) + "/x.txt", "needle");
  dir.write("deep/.gitx/y.txt", "needle");
  // The NUL at index 100 marks this file as binary. In late.dat it sits at index 4000, just past
  // the part that is looked at, so the needle on its second line is found.
  dir.write("bin.dat", std::string(100, 'a') + std::string(1, '\0') + "needle");
  dir.write("late.dat", std::string(4000, 'a') + std::string(1, '\0') + "\nneedle");
  dir.write("big.txt", "needle" + std::string(6000000, ' '));
  dir.write("cp1251.txt", "\xE8\xE3\xEB\xE0 needle");  // "игла": searched as UTF-8, so only "needle" is found
  // Binary and oversized files count as scanned though they cannot give hits: five files are
  // y.txt, bin.dat, late.dat, big.txt and cp1251.txt, and three of them match.
  EXPECT_EQ(search_files(dir.text(), "", "needle", 100).text.substr(0, 24), "scanned 5 files, 3 hits\n");
  EXPECT_EQ(hit_lines(search_files(dir.text(), "", "needle").text),
            (std::vector<std::string>{at("cp1251.txt") + ":1: \uFFFD\uFFFD\uFFFD\uFFFD needle",
                                      at("deep/.gitx/y.txt") + ":1: needle", at("late.dat") + ":2: needle"}));
  EXPECT_EQ(search_files(dir.text(), "", "игла").text.substr(0, 24), "scanned 5 files, 0 hits\n");
  // The large file counts as scanned, but with max_results 0 it does not end the search.
  EXPECT_TRUE(search_files(dir.text(), "big.txt", "needle", 0).text.starts_with("scanned 1 files, 0 hits\n"));
}

TEST_F(SearchFiles, MissingFolderAndBadExpression) {
  EXPECT_EQ(search_files(at("missing"), "", "x").text, "scanned 0 files, 0 hits\n(nothing found)");
  dir.write("a.txt", "x");
  // A path that names a file, not a folder, gives an empty result and no error, just like a
  // missing folder.
  EXPECT_EQ(search_files(at("a.txt")).text, "scanned 0 files, 0 hits\n(nothing found)");
  EXPECT_THROW(search_files(dir.text(), "", "(unclosed"), RegexError);
}

}  // namespace
}  // namespace velmora::tools::files
