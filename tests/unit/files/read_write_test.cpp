#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "temp_dir.hpp"
#include "tools/files/decode.hpp"
#include "tools/files/file_tools.hpp"
#include "platform/files.hpp"
#include "tools/files/paths.hpp"
#include "tools/files/ratings.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::tools::files {
namespace {

namespace fs = std::filesystem;
using velmora::test::TempDir;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Decode, TriesEachEncodingInOrder) {
  struct Case {
    const char* name;
    std::string bytes, text;
  } cases[] = {
      {"utf-8", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "Привет"},
      {"utf-8 with byte-order mark", "\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8", "При"},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2, \x88 \xB9", "Привет, € №"},
      // 0x98 rules Windows-1251 out; an even length of valid UTF-16 units decodes as UTF-16LE.
      {"0x98 as utf-16", std::string("\x98\x04\x3F\x04", 4), "\u0498\u043F"},
      {"0x98 with utf-16 big-endian mark", std::string("\xFE\xFF\x04\x98", 4), "\u0498"},
      // An odd length is no UTF-16 either: ISO 8859-1 takes every byte.
      {"0x98 odd length", "a\x98\xE9", "a\u0098\u00E9"},
      // A lone high surrogate breaks UTF-16.
      {"0x98 broken surrogate", std::string("\x98\x00\x00\xD8", 4), std::string("\u0098\x00\x00\u00D8", 6)},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << c.name;
}

TEST(Decode, EdgesOfEachEncoding) {
  std::string upper_half;  // every byte from 0x80 on but 0x98, which would rule Windows-1251 out
  for (int byte = 0x80; byte <= 0xFF; ++byte)
    if (byte != 0x98) upper_half += static_cast<char>(byte);
  struct Case {
    const char* name;
    std::string bytes, text;
  } cases[] = {
      {"windows-1251 upper half", upper_half,
       "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏђ‘’“”•–—™љ›њќћџ\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї°±Ііґµ¶·ё№є»јЅѕї"
       "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя"},
      // The 0x98 in U+0498 "Ҙ" sends each of these on to UTF-16.
      {"utf-16le surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE\x98\x04", 8), "\U0001F600\u0498"},
      {"utf-16be surrogate pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00\x04\x98", 8), "\U0001F600\u0498"},
      {"utf-16 second mark kept", std::string("\xFF\xFE\xFF\xFE\x98\x04", 6), "\uFEFF\u0498"},
      {"utf-16 nul kept", std::string("\x98\x04\x00\x00", 4), std::string("\u0498\0", 3)},
      // Broken UTF-16 falls through to ISO 8859-1.
      {"utf-16 lone low surrogate", std::string("\x98\x04\x00\xDC", 4), std::string("\u0098\u0004\0\u00DC", 6)},
      {"utf-16 high surrogate then no low one", std::string("\x98\x04\x00\xD8\x41\x00", 6),
       std::string("\u0098\u0004\0\u00D8A\0", 8)},
      {"utf-16 mark and an odd byte", std::string("\xFF\xFE\x98\x04\x41", 5), "\u00FF\u00FE\u0098\u0004A"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << c.name;
}

class FileTools : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(FileTools, ReadsWithHeaderInCodePoints) {
  fs::path file = dir.write("bom.txt", "\xEF\xBB\xBF\xD0\xB0\xD0\xB1\xD0\xB2");  // BOM + "абв"
  ToolResult result = read_file(file.string());
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(result.text, "[" + file.string() + "] 9 bytes, 3 chars; showing 0..3\nабв");

  fs::path cyrillic = dir.write("cp1251.txt", "\xEF\xF0\xE8\xE2\xE5\xF2\r\n");
  EXPECT_EQ(read_file(cyrillic.string()).text, "[" + cyrillic.string() + "] 8 bytes, 8 chars; showing 0..8\nпривет\r\n");
}

TEST_F(FileTools, SlicesAndHints) {
  fs::path file = dir.write("long.txt", repeat("я", 30000));
  std::string p = file.string();
  std::string head = "[" + p + "] 60000 bytes, 30000 chars; showing ";
  struct Case {
    std::int64_t offset, limit;
    std::string header;
    std::size_t slice_chars;
  } cases[] = {
      {0, 20000, "0..20000 (more: use offset=20000)", 20000},
      {20000, 20000, "20000..30000", 10000},
      {-5, 50, "0..100 (more: use offset=100)", 100},
      {29950, 50, "29950..30000", 50},  // limit 50 counts as 100; the slice is cut at the end
      {0, 500000, "0..30000", 30000},
      {40000, 20000, "40000..40000", 0},
      {29900, 100, "29900..30000", 100},  // exactly at the end: no hint
  };
  for (const Case& c : cases) {
    ToolResult result = read_file(p, c.offset, c.limit);
    std::string expected_header = head + c.header;
    ASSERT_EQ(result.text.substr(0, result.text.find('\n')), expected_header) << c.offset << " " << c.limit;
    EXPECT_EQ(result.text.substr(result.text.find('\n') + 1), repeat("я", c.slice_chars));
  }
}

TEST_F(FileTools, ReadRefusesMissingFoldersAndBinaries) {
  fs::path missing = dir.path() / "none.txt";
  ToolResult result = read_file(missing.string());
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(result.text, "file not found: " + missing.string());
  EXPECT_EQ(read_file(dir.text()).text, "file not found: " + dir.text());

  // UTF-16 with a byte-order mark and no 0x98 decodes as Windows-1251, full of NUL characters.
  fs::path wide = dir.write("wide.txt", std::string("\xFF\xFEh\0i\0", 6));
  result = read_file(wide.string());
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(result.text, wide.string() + ": binary file, 6 bytes");

  // Only the first 4000 characters are looked at.
  fs::path late_nul = dir.write("late.txt", repeat("ж", 4000) + std::string(1, '\0'));
  EXPECT_FALSE(read_file(late_nul.string()).is_error);
  fs::path early_nul = dir.write("early.txt", repeat("ж", 3999) + std::string(1, '\0'));
  EXPECT_TRUE(read_file(early_nul.string()).is_error);
}

TEST_F(FileTools, WritesCreatesFoldersAndAppends) {
  std::string p = (dir.path() / "a" / "b" / "c.txt").string();
  ToolResult result = write_file(p, "строка 1\r\n");
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(result.text, "written 10 chars -> " + p);
  EXPECT_EQ(write_file(p, "ещё\n", true).text, "appended 4 chars -> " + p);
  EXPECT_EQ(velmora::read_file(p), "строка 1\r\nещё\n");  // no byte-order mark, line ends untouched
  EXPECT_EQ(write_file(p, "").text, "written 0 chars -> " + p);
  EXPECT_EQ(fs::file_size(p), 0u);
  // A folder where the file should be: the failure goes to the registry.
  EXPECT_THROW(write_file(dir.text(), "x"), std::exception);
}

TEST(PathExpansion, StripsExpandsAndNormalises) {
#ifdef _WIN32
  const std::string root = "C:", home_variable = "USERPROFILE";
#else
  const std::string root, home_variable = "HOME";
#endif
  // The same cases on both platforms, written with "/" and given back with the platform's separator.
  auto native = [](std::string text) { return path_text(to_path(text).make_preferred()); };
  std::string home = path_text(platform::home_folder());
  std::string variable = get_env(home_variable).value();
  std::string cwd = path_text(fs::current_path());
  struct Case {
    std::string raw, expanded;
  } cases[] = {
      {"  \"" + root + "/tmp/a/./b/../c.txt\"  ", native(root + "/tmp/a/c.txt")},
      {"~", home},
      {"~/x/", native(home + "/x")},
      {"~x", native(cwd + "/~x")},  // only "~" alone or before a separator
      {"$" + home_variable + "/x", native(variable + "/x")},
      {"${" + home_variable + "}/x", native(variable + "/x")},
      {"%" + home_variable + "%/x", native(variable + "/x")},
      {root + "/tmp/$VELMORA_NO_SUCH_VARIABLE/x", native(root + "/tmp/$VELMORA_NO_SUCH_VARIABLE/x")},
      {"rel/../r.txt", native(cwd + "/r.txt")},
      {"", cwd},
      {root + "/", native(root + "/")},
      {root + "/tmp///y/..", native(root + "/tmp")},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_path(c.raw), c.expanded) << c.raw;
}

TEST(WriteAssessment, FlagsPathsUnderSystemFolders) {
  TempDir dir;
  std::vector<std::string> folders = {text::to_lower(path_text(dir.path() / "windows")), "c:\\program files",
                                      "c:\\program files (x86)"};
  const std::string reason = "Запись в системную папку Windows";
  std::string root = dir.text();
  struct Case {
    Json args;
    std::string expected;
  } cases[] = {
      {{{"path", root + "/Windows/x.txt"}}, reason},
      {{{"path", root + "/WINDOWS/System32/y.dll"}}, reason},
      {{{"path", root + "/WindowsApps/x"}}, reason},  // a plain prefix, as the rule says
      {{{"path", root + "/other/../Windows/z"}}, reason},
      {{{"path", "\"" + root + "/windows\""}}, reason},
      {{{"path", root + "/Win/x.txt"}}, ""},
      {{{"content", "x"}}, ""},
      {Json::object(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(assess_write(c.args, folders), c.expected) << c.args;
}

// The fixed list, then the folders the system names where they differ from it (Windows on D:).
TEST(WriteAssessment, SystemFoldersAddThoseTheSystemNamesElsewhere) {
  std::string windows = text::to_lower(get_env("SystemRoot").value_or("C:\\Windows"));
  const std::vector<std::string> fixed = {windows, "c:\\program files", "c:\\program files (x86)"};
  EXPECT_EQ(system_folders({}), fixed);
  EXPECT_EQ(system_folders({to_path(windows), to_path("C:\\Program Files"), to_path("C:\\Program Files (x86)")}), fixed);
  std::vector<std::string> on_d = fixed;
  on_d.insert(on_d.end(), {"d:\\windows", "d:\\program files"});
  EXPECT_EQ(system_folders({to_path("D:\\Windows"), to_path("D:\\Program Files"), to_path("c:\\PROGRAM FILES (X86)")}), on_d);
  // Those of this machine are all in the list the tools use.
  const auto this_machine = platform::system_folders();
#ifdef _WIN32
  EXPECT_EQ(this_machine.size(), 3u);
#endif
  const auto used = system_folders(this_machine);
  for (const auto& known : this_machine)
    EXPECT_NE(std::ranges::find(used, text::to_lower(path_text(known))), used.end()) << path_text(known);
}

}  // namespace
}  // namespace velmora::tools::files
