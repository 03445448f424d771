// list_processes and kill_process on processes the test starts: copies of sleep under a name of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "platform/process.hpp"
#include "platform/system_info.hpp"
#include "tools/all.hpp"
#include "tools/base/base.hpp"

namespace velmora::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (REGISTRY.size() != 29) {
      REGISTRY.clear();
      register_all();
    }
    name_ = "vt-sleeper-" + std::to_string(::getpid());
    dir_ = fs::temp_directory_path() / name_;
    fs::create_directories(dir_);
    fs::copy_file("/bin/sleep", dir_ / name_, fs::copy_options::overwrite_existing);
    for (int i = 0; i < 2; ++i) sleepers_.push_back(platform::Process::start({.argv = {(dir_ / name_).string(), "300"}}));
    // Until both run the copy rather than the forked test program.
    for (int i = 0; i < 500; ++i) {
      if (platform::process_name(sleepers_[0].pid()) == name_ && platform::process_name(sleepers_[1].pid()) == name_) break;
      std::this_thread::sleep_for(10ms);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string row_pattern(long pid) {
    return "^ *" + std::to_string(pid) + "  +[0-9]+\\.[0-9] MB  +[0-9]+\\.[0-9]%  " + name_ + "$";
  }

  std::string name_;
  fs::path dir_;
  std::vector<platform::Process> sleepers_;
};

TEST_F(Processes, ListedByFilterInAnyLetterCase) {
  std::string upper = name_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string text = run_tool("list_processes", {{"filter", upper}}).text;
  const std::string header = "2 processes\n   pid     memory     cpu  name\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  const std::string rows = text.substr(header.size());
  const auto feed = rows.find('\n');
  ASSERT_NE(feed, std::string::npos);
  std::vector<std::string> lines = {rows.substr(0, feed), rows.substr(feed + 1)};
  for (const auto& p : sleepers_) {
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(row_pattern(p.pid()))) ||
                std::regex_search(lines[1], std::regex(row_pattern(p.pid()))))
        << text;
  }
  EXPECT_EQ(run_tool("list_processes", {{"filter", name_}, {"limit", 0}}).text, header);
  const std::string one = run_tool("list_processes", {{"filter", name_}, {"limit", -1}}).text;
  EXPECT_EQ(one.find('\n', header.size()), std::string::npos) << one;
  EXPECT_GT(one.size(), header.size());
}

TEST_F(Processes, KilledByIdOrByEveryInstanceOfTheName) {
  const long first = sleepers_[0].pid(), second = sleepers_[1].pid();
  EXPECT_EQ(run_tool("kill_process", {{"target", " " + std::to_string(first) + " "}}).text,
            "terminated: " + name_ + "(" + std::to_string(first) + ")");
  EXPECT_TRUE(sleepers_[0].wait(platform::Process::Clock::now() + 5s).has_value());
  EXPECT_EQ(run_tool("kill_process", {{"target", name_ + ".exe"}}).text, "no process matched " + name_ + ".exe");
  std::string upper = name_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(run_tool("kill_process", {{"target", upper}}).text,
            "terminated: " + name_ + "(" + std::to_string(second) + ")");
  EXPECT_TRUE(sleepers_[1].wait(platform::Process::Clock::now() + 5s).has_value());
  EXPECT_EQ(run_tool("kill_process", {{"target", name_}}).text, "no process matched " + name_);
  EXPECT_EQ(run_tool("kill_process", {{"target", "99999999999999999999"}}).text,
            "no process matched 99999999999999999999");
}

}  // namespace
}  // namespace velmora::tools
