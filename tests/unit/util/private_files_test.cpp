// Files the program writes in its data folder may hold the access token: they are the owner's alone,
// whatever the umask, also when they replace a file that others could read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "util/files.hpp"
#include "util/log.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms OWNER_ONLY = fs::perms::owner_read | fs::perms::owner_write;

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("velmora-private-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    old_mask = ::umask(022);  // the usual umask: what it leaves is readable by everyone
  }
  void TearDown() override {
    ::umask(old_mask);
    fs::remove_all(dir);
  }
  fs::perms mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }
  fs::path dir;
  mode_t old_mask = 0;
};

TEST_F(PrivateFiles, AtomicWritesAreOwnerOnlyAlsoOverAReadableFileOrAStaleSibling) {
  write_file_atomic(dir / "new.json", "{}");
  EXPECT_EQ(mode(dir / "new.json"), OWNER_ONLY);

  const fs::path readable = dir / "config.json";
  write_file_atomic(readable, "old");
  fs::permissions(readable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
  const fs::path stale = dir / "config.json.tmp";  // a crash's leftover, readable by everyone
  write_file_atomic(stale, "stale");
  fs::permissions(stale, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  write_file_atomic(readable, "new");
  EXPECT_EQ(read_file(readable), "new");
  EXPECT_EQ(mode(readable), OWNER_ONLY);
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(PrivateFiles, TheLogAndItsRotatedSuccessorAreOwnerOnly) {
  const fs::path file = dir / "velmora.log";
  log::open_file(file, 200, 2);
  log::info("velmora.test", "first line");
  EXPECT_EQ(mode(file), OWNER_ONLY);
  log::info("velmora.test", std::string(300, 'x'));  // past the size: the next line starts a new file
  log::info("velmora.test", "after rotation");
  EXPECT_TRUE(fs::exists(dir / "velmora.log.1"));
  EXPECT_EQ(mode(file), OWNER_ONLY);
  EXPECT_NE(read_file(file).find("after rotation"), std::string::npos);
  log::open_file({}, 0, 0);
}

}  // namespace
}  // namespace velmora
