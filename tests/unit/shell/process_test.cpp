#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace velmora::platform {
namespace {

TEST(Process, ReadsAStreamLineByLine) {
  Process child = Process::start({.argv = {"/bin/sh", "-c", "echo out; printf 'a\\r\\nb\\n\\nc' >&2; exit 4"},
                                  .capture_stdout = false});
  std::vector<std::string> lines;
  while (auto line = child.read_line(Stream::err)) lines.push_back(*line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(child.wait(Process::Clock::time_point::max()), 4);
}

TEST(Process, WaitHasADeadlineAndKillEndsTheChild) {
  Process child = Process::start({.argv = {"sleep", "30"}});
  EXPECT_GT(child.pid(), 0);
  EXPECT_EQ(child.wait(Process::Clock::now() + std::chrono::milliseconds(50)), std::nullopt);
  child.kill();
  EXPECT_EQ(child.wait(Process::Clock::now()), -9);
}

}  // namespace
}  // namespace velmora::platform
