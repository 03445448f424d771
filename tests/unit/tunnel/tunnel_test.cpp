// The quick tunnel against a stand-in `cloudflared` (a shell script that prints log lines to its error
// output and exits with a chosen code) found on PATH, and downloads served from loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>

#include "config/paths.hpp"
#include "loopback_server.hpp"
#include "tunnel_harness.hpp"
#include "util/files.hpp"

namespace velmora::tunnel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

constexpr int PORT = 18765;
// Lies under the harness's DOMAIN, which make_tunnel puts into tunnel->domain; under another
// domain the tunnel would not take it for its address.
const std::string ADDRESS = "https://quiet-river-42.tunnels.test";

// A /bin/sh script: records its arguments, prints `lines` to standard error, optionally stays a while,
// then exits with `code`.
std::string stand_in(const std::vector<std::string>& lines, int code, double hold_seconds = 0) {
  std::string script = "#!/bin/sh\necho \"$*\" >> \"${0%/*}/launches\"\n";
  // The text goes between single quotes as an argument of printf: percent signs and backslashes
  // stay as they are, but a line must hold no single quote of its own.
  for (const auto& line : lines) script += "printf '%s\\n' '" + line + "' >&2\n";
  // The full path is needed because SetUp points PATH at a folder that holds no `sleep`. A hold of
  // 0.3 is written as "0.300000".
  if (hold_seconds > 0) script += "/bin/sleep " + std::to_string(hold_seconds) + "\n";
  return script + "exit " + std::to_string(code) + "\n";
}

// Gives each test an empty folder, a PATH that leads only to its "path" subfolder and a tunnel
// that has not been started. A test chooses where the program comes from: install() puts it on
// PATH, and without that the tunnel finds it in the bin folder or downloads it.
class TunnelTest : public TunnelHarness {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("velmora-tunnel-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run of the same test may have left, such as a "launches" file that
    // would add to the counts.
    fs::remove_all(folder);
    fs::create_directories(folder / "path");
    // CTest runs each test as a process of its own, side by side: each gets its own data folder
    // (read once per process), so that no test removes the bin folder another one is downloading into.
    setenv("VELMORA_HOME", (folder / "home").c_str(), 1);
    // Comes after VELMORA_HOME is set: the data folder is read once, so an earlier call would fix
    // the wrong one.
    fs::remove_all(config::BIN_DIR());
    // Copied into a string, since the pointer from getenv may not survive the setenv below. An
    // unset PATH is saved as empty, and TearDown then sets it to empty.
    saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (folder / "path").c_str(), 1);
    make_tunnel(PORT);
  }
  void TearDown() override {
    // The tunnel goes first, while the folder its program was launched from still exists and
    // before the harness's records, which its callback fills, are destroyed.
    tunnel.reset();
    setenv("PATH", saved_path.c_str(), 1);
    fs::remove_all(folder);
    fs::remove_all(config::BIN_DIR());
  }

  void install(const std::string& script) {
    fs::path program = folder / "path" / "cloudflared";
    write_file_atomic(program, script);
    // The kernel refuses to execute a script without the execute bit, so a plain written file
    // would end in a launch failure.
    fs::permissions(program, fs::perms::owner_all);
  }

  fs::path folder;
  std::string saved_path;
};

TEST_F(TunnelTest, StartsWithStoppedRecord) {
  EXPECT_EQ(tunnel->status(), Json::parse(R"({"type":"tunnel","state":"stopped","url":null,"error":""})"));
}

// The cases share one tunnel, so they also show that a start forgets the previous run: "exit 0
// without address" follows a case that ended with 300 characters of error and still expects an
// empty one.
TEST_F(TunnelTest, OutputDecidesStateAddressAndError) {
  // 406 characters in all; the last 300 are only x, so the word "error" that marks the line is
  // itself cut off.
  std::string long_error = "error " + std::string(400, 'x');
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    int code;
    double hold;  // long enough for the "running" notification to go out before the exit
    std::vector<std::string> states;
    Json url;
    std::string error;
  } cases[] = {
      {"address then clean exit", {"INF starting", "INF |  " + ADDRESS + "  |"}, 0, 0.3, {"starting", "running", "stopped"}, nullptr, ""},
      {"error line before the address stays", {"  ERROR failed to connect  ", ADDRESS}, 2, 0.3, {"starting", "running", "error"}, nullptr,
       "ERROR failed to connect"},
      {"exit 1 without error line", {"INF nothing"}, 1, 0, {"starting", "error"}, nullptr, "cloudflared завершился с кодом 1"},
      {"recorded error wins over the code", {"Error: cannot reach edge"}, 1, 0, {"starting", "error"}, nullptr, "Error: cannot reach edge"},
      {"last 300 characters of a long error", {long_error}, 1, 0, {"starting", "error"}, nullptr, std::string(300, 'x')},
      {"exit 0 without address", {}, 0, 0, {"starting", "stopped"}, nullptr, ""},
      {"address of another domain is not taken", {"https://x.example.com"}, 0, 0, {"starting", "stopped"}, nullptr, ""},
      {"upper-case host is not an address", {"https://ABC.tunnels.test"}, 0, 0, {"starting", "stopped"}, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records.clear();
    install(stand_in(c.lines, c.code, c.hold));
    run(tunnel->start());
    // Waits for the number of records, not for a state: the state changes on the reader's thread
    // before the loop tells it.
    ASSERT_TRUE(run_until([&] { return records.size() == c.states.size(); }));
    // Leaves time for a surplus record, which would then show up in the comparison of the states.
    settle(std::chrono::milliseconds(50));
    EXPECT_EQ(states(), c.states);
    // Null even in the cases that had an address, because the exit takes it back.
    EXPECT_EQ(tunnel->status()["url"], c.url);
    EXPECT_EQ(tunnel->status()["error"], c.error);
  }
  auto args = launches(folder / "path");
  ASSERT_FALSE(args.empty());
  // The "launches" file grows over the cases, so the first line belongs to the first case.
  EXPECT_EQ(args[0], "tunnel --url http://127.0.0.1:18765 --no-autoupdate --protocol http2");
}

// The script prints an error, an address, a second address and a second error, then stays for 30
// s, so the tunnel is still running when it is examined. The first of each kind must win.
TEST_F(TunnelTest, RunningTunnelKeepsFirstAddressAndErrorText) {
  install(stand_in({"ERROR failed to connect", ADDRESS, "https://second-one.tunnels.test", "error later"}, 0, 30));
  run(tunnel->start());
  ASSERT_TRUE(run_until([&] { return tunnel->state() == "running"; }));
  // state() can say "running" before the record has reached the loop; this also gives the two
  // later lines time to be read.
  settle();
  EXPECT_EQ(tunnel->status(), Json({{"type", "tunnel"}, {"state", "running"}, {"url", ADDRESS}, {"error", "ERROR failed to connect"}}));
  EXPECT_EQ(states(), (std::vector<std::string>{"starting", "running"}));

  // A second start changes nothing and launches nothing.
  run(tunnel->start());
  settle();
  EXPECT_EQ(launches(folder / "path").size(), 1u);
  EXPECT_EQ(records.size(), 2u);

  // Stopping gives "stopped" at once; the exit of the killed process changes nothing after it.
  run(tunnel->stop());
  // Read without settling first, so stop() itself must have set the state and cleared the address.
  // The error text outlives the stop.
  EXPECT_EQ(tunnel->status(), Json({{"type", "tunnel"}, {"state", "stopped"}, {"url", nullptr}, {"error", "ERROR failed to connect"}}));
  settle(std::chrono::milliseconds(500));
  EXPECT_EQ(states(), (std::vector<std::string>{"starting", "running", "stopped"}));
}

TEST_F(TunnelTest, LaunchFailureIsReported) {
  fs::create_directories(config::BIN_DIR());
  write_file_atomic(config::BIN_DIR() / "cloudflared", "not a program");  // found, but cannot run
  run(tunnel->start());
  EXPECT_EQ(states(), (std::vector<std::string>{"starting", "error"}));
  // rfind with position 0 looks for the prefix at the very start only. What follows it is the
  // cause of the failure and is left open.
  EXPECT_EQ(tunnel->status()["error"].get<std::string>().rfind("Не удалось запустить cloudflared: ", 0), 0u);
}

TEST_F(TunnelTest, FailedDownloadsLeaveNothingBehind) {
  // A script that would run if it were launched, so a refused download that was started anyway
  // would add "starting" to the states.
  std::string body = stand_in({ADDRESS}, 0, 30);
  struct Case {
    std::string name;
    unsigned status;
    std::string reason;
  } cases[] = {{"404", 404, "сервер ответил статусом 404"},
               {"unsigned file", 200, "подпись Authenticode на этой платформе проверить нельзя"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records.clear();
    // A new server for each case, so that requests() counts the downloads of this case alone.
    LoopbackServer server([&](const RecordedRequest&) {
      Reply reply;
      reply.status = c.status;
      reply.pieces = {body.substr(0, 20), body.substr(20)};
      return reply;
    });
    tunnel->download_url = server.url() + "/cloudflare/cloudflared/releases/latest/download/cloudflared-windows-amd64.exe";
    // `verify` is left as the tunnel has it: with status 200 the body arrives whole, and it is the
    // signature check that refuses it.
    run(tunnel->start());
    EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "error"}));
    EXPECT_EQ(tunnel->status()["error"], "Не удалось скачать cloudflared: " + c.reason +
                                             ". Установите вручную: winget install Cloudflare.cloudflared");
    EXPECT_FALSE(fs::exists(config::BIN_DIR() / "cloudflared.part"));
    EXPECT_FALSE(fs::exists(config::BIN_DIR() / "cloudflared"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/cloudflare/cloudflared/releases/latest/download/cloudflared-windows-amd64.exe");
  }
}

// The download passes through three stages, seen from outside: "/latest" redirects to "/file", the
// check sees the ".part" file, and only then does the program appear under its final name and get
// launched.
TEST_F(TunnelTest, CheckedDownloadFollowsRedirectAndRuns) {
  std::string body = stand_in({ADDRESS}, 0, 30);
  LoopbackServer server([&](const RecordedRequest& request) {
    Reply reply;
    if (request.target == "/latest") {
      reply.status = 302;
      reply.headers = {{"Location", "/file"}};
      return reply;
    }
    reply.pieces = {body.substr(0, 10), body.substr(10)};
    return reply;
  });
  tunnel->download_url = server.url() + "/latest";
  std::vector<fs::path> checked;
  // Returning without an exception accepts the file. The recorded path shows that the check runs
  // before the rename.
  tunnel->verify = [&](const fs::path& path) { checked.push_back(path); };
  run(tunnel->start());
  ASSERT_TRUE(run_until_told("running"));
  EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "starting", "running"}));
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].filename(), "cloudflared.part");
  EXPECT_EQ(read_file(config::BIN_DIR() / "cloudflared"), body);
  EXPECT_FALSE(fs::exists(config::BIN_DIR() / "cloudflared.part"));
  EXPECT_EQ(launches(config::BIN_DIR()).size(), 1u);
  run(tunnel->stop());
}

TEST_F(TunnelTest, StopDuringDownloadLaunchesNothing) {
  std::string body = stand_in({ADDRESS}, 0, 30);
  LoopbackServer server([&](const RecordedRequest&) {
    Reply reply;
    reply.pieces = {body.substr(0, 10), body.substr(10)};
    // Keeps the download under way long enough for stop() to come in the middle of it.
    reply.pause = std::chrono::milliseconds(500);
    return reply;
  });
  tunnel->download_url = server.url();
  tunnel->verify = [](const fs::path&) {};
  bool started = false;
  // Spawned directly because run() would wait for start() to end, and the stop has to happen
  // before that.
  asio::co_spawn(loop, tunnel->start(), [&](std::exception_ptr) { started = true; });
  ASSERT_TRUE(run_until([&] { return tunnel->state() == "downloading"; }));
  run(tunnel->stop());
  // start() must still come to an end after the stop. The wait also keeps its handler from running
  // after `started` is gone.
  ASSERT_TRUE(run_until([&] { return started; }));
  settle();
  EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "stopped"}));
  EXPECT_EQ(tunnel->state(), "stopped");
  // launches() gives an empty list for a file that does not exist, so this holds whether or not
  // the bin folder was made.
  EXPECT_TRUE(launches(config::BIN_DIR()).empty());
}

}  // namespace
}  // namespace velmora::tunnel
