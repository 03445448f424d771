// The file tools on paths past Windows' classic limit of 260 characters: every operation reaches the
// right file, and what the model reads back shows the ordinary path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/files.hpp"
#include "platform/win32/wide.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/paths.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
namespace tools = velmora::tools::files;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ResultOf;
using ::testing::StartsWith;

// The test's own access to the long tree goes straight to the system in the "\\?\" form, so that it
// neither depends on the code under test nor on MinGW's runtime.
std::wstring raw(const fs::path& path) { return L"\\\\?\\" + path.native(); }

void make_folder(const fs::path& path) { ASSERT_TRUE(CreateDirectoryW(raw(path).c_str(), nullptr)) << GetLastError(); }

void make_file(const fs::path& path, std::string_view bytes) {
  win32::Handle file(CreateFileW(raw(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(file) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

// The file's bytes, or "(missing)".
std::string content_of(const fs::path& path) {
  win32::Handle file(CreateFileW(raw(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return "(missing)";
  std::string bytes(4096, '\0');
  DWORD read = 0;
  if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) return "(unreadable)";
  bytes.resize(read);
  return bytes;
}

bool is_folder(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(raw(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void remove_tree(const fs::path& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(raw(path / L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        remove_tree(path / name);
      else
        DeleteFileW(raw(path / name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(raw(path).c_str());
}

class LongPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    root_ = fs::path(temp) / (L"velmora-long-" + std::to_wstring(GetCurrentProcessId()));
    remove_tree(root_);
    make_folder(root_);
    deep_ = root_;
    for (wchar_t level = L'1'; level <= L'5'; ++level) {
      deep_ /= L"папка-" + std::wstring(53, L'x') + level;
      make_folder(deep_);
    }
    ASSERT_GT(deep_.native().size(), 310u);
    make_folder(deep_ / L"inner");
    make_file(deep_ / L"note.txt", "hello long path\n");
    make_file(deep_ / L"inner" / L"other.txt", "nothing here\n");
  }
  void TearDown() override { remove_tree(root_); }

  // The ordinary text of a path under the deep folder, as the tools show it.
  std::string shown(const std::wstring& relative = L"") const {
    return path_text(relative.empty() ? deep_ : deep_ / relative);
  }

  fs::path root_, deep_;
};

TEST_F(LongPaths, EveryFileOperationWorksAndShowsTheOrdinaryPath) {
  struct Case {
    const char* operation;
    std::function<std::string()> act;
    ::testing::Matcher<std::string> expected;
  };
  const std::string note = shown(L"note.txt"), made = shown(L"new\\sub\\made.txt");
  const Case cases[] = {
      {"read", [&] { return tools::read_file(note).text; },
       AllOf(StartsWith("[" + note + "] 16 bytes, 16 chars"), EndsWith("\nhello long path\n"))},
      {"read a missing file", [&] { return tools::read_file(shown(L"missing.txt")).text; },
       "file not found: " + shown(L"missing.txt")},
      {"list", [&] { return tools::list_dir(shown()).text; },
       AllOf(StartsWith(shown() + "\n[DIR]  inner\n" + std::string(10, ' ') + "16  "), EndsWith("  note.txt"),
             ResultOf([](const std::string& text) { return std::ranges::count(text, '\n'); }, 2))},
      {"list the tree", [&] { return tools::list_dir(shown(), "*.txt", true).text; },
       AllOf(HasSubstr("  note.txt\n"), EndsWith("  inner\\other.txt"))},
      {"search by name and text", [&] { return tools::search_files(path_text(root_), "*.txt", "long").text; },
       "scanned 2 files, 1 hits\n" + note + ":1: hello long path"},
      {"info",
       [&] {
         auto file = file_info(deep_ / L"note.txt");
         auto folder = file_info(deep_);
         return std::to_string(file ? file->size : 0) + (file && !file->folder ? " file, " : " ?, ") +
                (folder && folder->folder ? "folder" : "?");
       },
       "16 file, folder"},
      {"write into new folders",
       [&] {
         const std::string said = tools::write_file(made, "made").text;
         return said + " / " + content_of(deep_ / L"new" / L"sub" / L"made.txt");
       },
       "written 4 chars -> " + made + " / made"},
      {"append",
       [&] {
         const std::string said = tools::write_file(note, "more", true).text;
         return said + " / " + content_of(deep_ / L"note.txt");
       },
       "appended 4 chars -> " + note + " / hello long path\nmore"},
      {"write below a file", [&] { return tools::write_file(note + "\\x.txt", "x").text; },
       AllOf(StartsWith("threw: "), HasSubstr("cannot create folder"), HasSubstr("note.txt"))},
      {"make folders",
       [&] {
         create_folders(deep_ / L"made" / L"." / L"below");
         return std::string(is_folder(deep_ / L"made" / L"below") ? "made" : "missing");
       },
       "made"},
      {"unique file", [&] { return content_of(create_unique_file(deep_, "velmora_", ".ps1", "Write-Output 1")); },
       "Write-Output 1"},
      {"link test", [&] { return std::string(is_link(deep_) ? "link" : "no link"); }, "no link"},
  };
  for (const Case& c : cases) {
    std::string result;
    try {
      result = c.act();
    } catch (const std::exception& e) {
      result = std::string("threw: ") + e.what();
    }
    EXPECT_THAT(result, c.expected) << c.operation;
    EXPECT_THAT(result, Not(HasSubstr("\\\\?\\"))) << c.operation;
  }
}

}  // namespace
}  // namespace velmora::platform

namespace velmora::platform {
namespace {

TEST(SystemPath, LongPathsGetTheLongFormOfTheirNormalisedAbsolutePath) {
  const std::wstring part(60, L'a');
  const std::wstring long_tail = part + L"\\" + part + L"\\" + part + L"\\" + part;  // 243 characters
  const std::wstring here = std::filesystem::current_path().native();
  const struct {
    std::wstring given, expected;
  } cases[] = {
      {L"C:\\short\\file.txt", L"C:\\short\\file.txt"},
      {L"C:\\" + std::wstring(244, L'b'), L"C:\\" + std::wstring(244, L'b')},  // 247: still under the limit
      {L"C:\\" + std::wstring(245, L'b'), L"\\\\?\\C:\\" + std::wstring(245, L'b')},
      {L"C:\\x\\" + long_tail, L"\\\\?\\C:\\x\\" + long_tail},
      {L"C:/x/./y/../" + part + L"/" + part + L"/" + part + L"/" + part,
       L"\\\\?\\C:\\x\\" + long_tail},
      {L"\\\\server\\share\\" + long_tail, L"\\\\?\\UNC\\server\\share\\" + long_tail},
      {L"x\\" + long_tail, L"\\\\?\\" + here + L"\\x\\" + long_tail},
      {L"\\\\?\\C:\\x\\" + long_tail, L"\\\\?\\C:\\x\\" + long_tail},
      {L"\\\\.\\pipe\\" + long_tail, L"\\\\.\\pipe\\" + long_tail},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::system_path(c.given), c.expected) << to_utf8(c.given);
}

// MinGW's std::filesystem takes \\server\share for a folder on the current drive.
TEST(SharePaths, ExpansionKeepsTheShare) {
  EXPECT_EQ(tools::expand_path("\\\\server\\share\\a\\..\\b.txt"), "\\\\server\\share\\b.txt");
  EXPECT_EQ(tools::expand_path("//server/share/dir/"), "\\\\server\\share\\dir");
}

}  // namespace
}  // namespace velmora::platform
