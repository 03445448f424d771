// A child inherits nothing of the program but its three standard streams: not a listening socket (it
// would keep the port after the program ends) nor an open file, even ones opened without
// close-on-exec, as Asio opens its sockets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/desktop.hpp"
#include "tools/all.hpp"
#include "tools/base/base.hpp"

namespace velmora::tools {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

long parent_of(long pid) {
  // /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks, so read after its ')'.
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  long ppid = -1;
  std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid);
  return ppid;
}

// This test's descendants whose command line holds `marker`, waited for up to ten seconds.
std::set<long> descendants_with(const std::string& marker) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::set<long> found;
  while (found.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const long pid = std::stol(name);
      bool ours = false;
      for (long up = parent_of(pid), hops = 0; up > 1 && hops < 4; up = parent_of(up), ++hops)
        if (up == ::getpid()) ours = true;
      if (ours && read_text(entry.path() / "cmdline").find(marker) != std::string::npos) found.insert(pid);
    }
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return found;
}

// The descriptor numbers a process holds.
std::set<int> descriptors_of(long pid) {
  std::set<int> fds;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    fds.insert(std::stoi(entry.path().filename().string()));
  return fds;
}

class ChildDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (REGISTRY.size() != 29) {
      REGISTRY.clear();
      register_all();
    }
    // Inheritable on purpose, like the sockets Asio opens and files libraries open.
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    file = std::fopen((fs::temp_directory_path() / ("velmora-fd-" + std::to_string(::getpid()))).c_str(), "w");
    ASSERT_NE(file, nullptr);
  }
  void TearDown() override {
    ::close(listener);
    std::fclose(file);
    fs::remove(fs::temp_directory_path() / ("velmora-fd-" + std::to_string(::getpid())));
  }
  // Every process found holds only 0, 1 and 2; each is ended afterwards.
  void expect_only_standard_streams(const std::set<long>& children) {
    ASSERT_FALSE(children.empty());
    for (long pid : children) {
      EXPECT_EQ(descriptors_of(pid), (std::set<int>{0, 1, 2})) << read_text("/proc/" + std::to_string(pid) + "/cmdline");
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  int listener = -1;
  std::FILE* file = nullptr;
};

TEST_F(ChildDescriptors, AProgramTheOpenToolStartsHoldsOnlyItsStandardStreams) {
  const ToolResult result = run_tool("open", {{"target", "sleep"}, {"args", "31.25"}});
  ASSERT_FALSE(result.is_error) << result.text;
  expect_only_standard_streams(descendants_with("31.25"));
}

TEST_F(ChildDescriptors, TheBrowserOpenerHoldsOnlyItsStandardStreams) {
  // xdg-open is looked up on the search path: a stand-in that lingers long enough to be looked at.
  const fs::path bin = fs::temp_directory_path() / ("velmora-fd-bin-" + std::to_string(::getpid()));
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexec sleep 31.5\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  const bool opened = platform::open_url("/nonexistent/page.html");
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(opened);
  expect_only_standard_streams(descendants_with("31.5"));
  fs::remove_all(bin);
}

}  // namespace
}  // namespace velmora::tools
