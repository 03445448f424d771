// list_processes and kill_process on processes the test starts: copies of a program that waits (or
// keeps a processor busy) under a file name of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "platform/process.hpp"
#include "platform/system_info.hpp"
#include "tools/all.hpp"
#include "tools/base/base.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

#ifdef _WIN32
#include "platform/install.hpp"
#endif

namespace velmora::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program to copy and its arguments: one that waits a minute or more, one that keeps a processor busy.
struct Kind {
  fs::path program;
  std::vector<std::string> args;
};
#ifdef _WIN32
// Windows lists a process by its file name, extension included.
constexpr const char* EXTENSION = ".exe";
fs::path helper() { return platform::executable_path().parent_path() / L"system_helper.exe"; }
const Kind WAITING = {helper(), {"sleep"}}, BUSY = {helper(), {"spin"}};
#else
constexpr const char* EXTENSION = "";
const Kind WAITING = {"/bin/sleep", {"300"}}, BUSY = {"/bin/sh", {"-c", "while :; do :; done"}};
#endif

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (REGISTRY.size() != 29) {
      REGISTRY.clear();
      register_all();
    }
    fs::create_directories(dir_);
  }
  void TearDown() override {
    children_.clear();  // ends them
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Starts `count` copies of the program under this test's name and waits until the system lists them
  // under it.
  void start(int count, const Kind& kind) {
    const fs::path program = dir_ / to_path(listed_);
    fs::copy_file(kind.program, program, fs::copy_options::overwrite_existing);
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> argv = {path_text(program)};
      argv.insert(argv.end(), kind.args.begin(), kind.args.end());
      children_.push_back(platform::Process::start({.argv = argv, .capture_stdout = false, .capture_stderr = false}));
    }
    for (int i = 0; i < 500; ++i) {
      bool all = true;
      for (const auto& child : children_) all = all && platform::process_name(child.pid()) == listed_;
      if (all) break;
      std::this_thread::sleep_for(10ms);
    }
  }

  std::string row_pattern(long pid, const std::string& name) {
    return "^ *" + std::to_string(pid) + "  +[0-9]+\\.[0-9] MB  +[0-9]+\\.[0-9]%  " + name + "$";
  }

  const std::string name_ = "vt-sleeper-" + new_id(8);  // as given to the tools
  const std::string listed_ = name_ + EXTENSION;        // as the system lists it
  const fs::path dir_ = fs::temp_directory_path() / to_path("velmora-processes-" + new_id(8));
  std::vector<platform::Process> children_;
};

TEST_F(Processes, ListedByFilterInAnyLetterCase) {
  start(2, WAITING);
  const std::string text = run_tool("list_processes", {{"filter", upper(name_)}}).text;
  const std::string header = "2 processes\n   pid     memory     cpu  name\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  const std::string rows = text.substr(header.size());
  const auto feed = rows.find('\n');
  ASSERT_NE(feed, std::string::npos);
  std::vector<std::string> lines = {rows.substr(0, feed), rows.substr(feed + 1)};
  for (const auto& p : children_) {
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(row_pattern(p.pid(), listed_))) ||
                std::regex_search(lines[1], std::regex(row_pattern(p.pid(), listed_))))
        << text;
  }
  EXPECT_EQ(run_tool("list_processes", {{"filter", name_}, {"limit", 0}}).text, header);
  const std::string one = run_tool("list_processes", {{"filter", name_}, {"limit", -1}}).text;
  EXPECT_EQ(one.find('\n', header.size()), std::string::npos) << one;
  EXPECT_GT(one.size(), header.size());
}

TEST_F(Processes, KilledByIdOrByEveryInstanceOfTheName) {
  start(2, WAITING);
  const long first = children_[0].pid(), second = children_[1].pid();
  EXPECT_EQ(run_tool("kill_process", {{"target", " " + std::to_string(first) + " "}}).text,
            "terminated: " + listed_ + "(" + std::to_string(first) + ")");
  EXPECT_TRUE(children_[0].wait(platform::Process::Clock::now() + 5s).has_value());
  // ".exe" is added to the target, never taken away from the listed name.
  EXPECT_EQ(run_tool("kill_process", {{"target", listed_ + ".exe"}}).text, "no process matched " + listed_ + ".exe");
  EXPECT_EQ(run_tool("kill_process", {{"target", upper(name_)}}).text,
            "terminated: " + listed_ + "(" + std::to_string(second) + ")");
  EXPECT_TRUE(children_[1].wait(platform::Process::Clock::now() + 5s).has_value());
  EXPECT_EQ(run_tool("kill_process", {{"target", name_}}).text, "no process matched " + name_);
  EXPECT_EQ(run_tool("kill_process", {{"target", "99999999999999999999"}}).text,
            "no process matched 99999999999999999999");
}

TEST_F(Processes, OneNameEndsEveryInstanceInTheOrderListed) {
  start(2, WAITING);
  const std::string text = run_tool("kill_process", {{"target", upper(listed_)}}).text;
  const std::string first = listed_ + "(" + std::to_string(children_[0].pid()) + ")";
  const std::string second = listed_ + "(" + std::to_string(children_[1].pid()) + ")";
  EXPECT_THAT(text, ::testing::AnyOf("terminated: " + first + ", " + second, "terminated: " + second + ", " + first));
  for (auto& child : children_) EXPECT_TRUE(child.wait(platform::Process::Clock::now() + 5s).has_value());
  EXPECT_EQ(run_tool("list_processes", {{"filter", name_}}).text, "0 processes\n   pid     memory     cpu  name\n");
}

// A process's load is measured from one listing to the next, so a busy process shows one once it has
// been listed before (within 20 s: it may take a while to start spinning on a loaded machine).
TEST_F(Processes, LoadOfABusyProcessShowsFromOneListingToTheNext) {
  start(1, BUSY);
  const std::regex load("  ([0-9]+\\.[0-9])%  " + listed_);
  std::smatch found;
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text = run_tool("list_processes", {{"filter", name_}}).text;
    ASSERT_TRUE(std::regex_search(text, found, load)) << text;
    if (found[1] != "0.0") break;
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_GT(std::stod(found[1]), 0.0) << text;
}

}  // namespace
}  // namespace velmora::tools
