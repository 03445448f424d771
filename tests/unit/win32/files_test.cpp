#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

class Win32Files : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    folder_ = fs::path(temp) / (L"Пользователь Тест " + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(Win32Files, UniqueFilesAreNewAndHoldTheBytes) {
  const fs::path first = create_unique_file(folder_, "velmora_", ".ps1", "Жук\r\n");
  const fs::path second = create_unique_file(folder_, "velmora_", ".ps1", "");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), folder_);
  EXPECT_TRUE(path_text(first.filename()).starts_with("velmora_"));
  std::string bytes;
  ASSERT_TRUE(read_regular_file(first, 100, bytes));
  EXPECT_EQ(bytes, "Жук\r\n");
  EXPECT_THROW(create_unique_file(folder_ / L"нет", "a", ".b", "x"), fs::filesystem_error);
}

TEST_F(Win32Files, ReadsOnlyRegularFilesWithinTheLimit) {
  const fs::path file = folder_ / L"файл.txt";
  std::ofstream(file, std::ios::binary) << "twelve bytes";
  std::string bytes = "old";
  EXPECT_TRUE(read_regular_file(file, 12, bytes));
  EXPECT_EQ(bytes, "twelve bytes");
  EXPECT_FALSE(read_regular_file(file, 11, bytes));
  EXPECT_EQ(bytes, "");
  EXPECT_FALSE(read_regular_file(folder_, 1000, bytes));
  EXPECT_FALSE(read_regular_file(folder_ / L"нет.txt", 1000, bytes));
  EXPECT_FALSE(read_regular_file(L"NUL", 1000, bytes));
}

// A named pipe is turned away before any read, which would wait for a writer that never writes.
TEST_F(Win32Files, RefusesAPipeWithoutBlocking) {
  const std::wstring name = L"\\\\.\\pipe\\velmora-files-test-" + std::to_wstring(GetCurrentProcessId());
  win32::Handle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
  ASSERT_TRUE(server);
  std::string bytes;
  EXPECT_FALSE(read_regular_file(fs::path(name), 1000, bytes));
}

TEST(Win32Home, HomeIsTheUserProfile) {
  const auto profile = win32::environment_variable(L"USERPROFILE");
  ASSERT_TRUE(profile);
  EXPECT_EQ(home_folder(), fs::path(*profile));
}

}  // namespace
}  // namespace velmora::platform
