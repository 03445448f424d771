// The quick tunnel's Windows side: cloudflared.exe found under the Program Files folders, and downloads
// from a loopback server that WinVerifyTrust and the signer's name accept or refuse. The stand-in
// cloudflared.exe (fake_cloudflared.cpp) is built beside this program, and signed at build time into
// its folder "signed" (scripts/sign-test-programs.sh) with throwaway certificates.
#include <gtest/gtest.h>

#include <optional>

#include "config/paths.hpp"
#include "loopback_server.hpp"
#include "platform/install.hpp"
#include "support.hpp"
#include "tunnel_harness.hpp"
#include "util/files.hpp"

namespace velmora::tunnel {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// Repeated inside ARGUMENTS; the two must change together.
constexpr int PORT = 18766;
const std::string ADDRESS = "https://quiet-river-42.tunnels.test";
const std::string ARGUMENTS = "tunnel --url http://127.0.0.1:18766 --no-autoupdate --protocol http2";

// A program built with the tests: "fake_cloudflared.exe", or "signed/<name>".
fs::path built(const std::string& name) { return platform::executable_path().parent_path() / to_path(name); }
const std::string UNSIGNED = "fake_cloudflared.exe";

// The whole error text the tunnel reports for a failed download, so that a case names only its
// reason.
std::string download_message(const std::string& reason) {
  return "Не удалось скачать cloudflared: " + reason + ". Установите вручную: winget install Cloudflare.cloudflared";
}

// Unlike the tests with a shell script, these leave `verify` alone, so each download goes through
// the real signature check. A test puts the program under a Program Files folder or lets the
// tunnel download it into the bin folder.
class WindowsTunnelTest : public TunnelHarness {
 protected:
  void SetUp() override {
    // One data folder for the process (it is read once), away from other tests' downloads.
    static const test::TempDir home;
    // Has to come before the first BIN_DIR() call, which fixes the data folder for the process.
    // `home` is static, so later tests set the same value again.
    test::set_env("VELMORA_HOME", home.text());
    fs::remove_all(config::BIN_DIR());
    make_tunnel(PORT);
  }
  void TearDown() override {
    // Windows does not delete the file of a running program, so the tunnel has to let go of its
    // process before the bin folder is removed.
    tunnel.reset();
    fs::remove_all(config::BIN_DIR());
  }

  // Puts the stand-in as "cloudflared\cloudflared.exe" under `root`; gives that folder.
  fs::path install_under(const fs::path& root) {
    // copy_file fails if the target exists, so a test can call this once for each root.
    fs::create_directories(root / "cloudflared");
    fs::copy_file(built(UNSIGNED), root / "cloudflared" / "cloudflared.exe");
    return root / "cloudflared";
  }

  // The order of the members matters: the paths below are built from this folder and the variables
  // from those paths. They are destroyed in reverse, so the variables get their turn before the
  // folder does.
  test::TempDir folder;
  // The search sees only this test's folders: both Program Files folders, and a search path that
  // holds no program.
  const fs::path program_files = folder.path() / "Program Files";
  const fs::path program_files_x86 = folder.path() / "Program Files (x86)";
  test::ScopedEnv program_files_variable{"ProgramFiles", path_text(program_files)};
  test::ScopedEnv program_files_x86_variable{"ProgramFiles(x86)", path_text(program_files_x86)};
  // This folder is never created, so the search path names a place where nothing can be found.
  test::ScopedEnv search_path{"PATH", path_text(folder.path() / "nothing here")};
};

TEST_F(WindowsTunnelTest, SignatureCheckNamesWhatItRefuses) {
  // What a captive portal may answer in place of the program.
  const fs::path page = folder.write("cloudflared.exe", "<html><body>Sign in to the network</body></html>");
  // nullopt means that the check returns without an exception; otherwise the whole message must
  // match, with the code of WinVerifyTrust. "other.exe" gets past the system's check and is
  // refused for the signer's name alone.
  const std::pair<fs::path, std::optional<std::string>> cases[] = {
      {built(UNSIGNED), "подпись файла не принята системой: файл не подписан (WinVerifyTrust 0x800B0100)"},
      {page, "подпись файла не принята системой: файл не является программой Windows (WinVerifyTrust 0x800B0003)"},
      {built("signed/tampered.exe"), "подпись файла не принята системой: файл изменён после подписи (WinVerifyTrust 0x80096010)"},
      {built("signed/other.exe"), "файл подписан «Other Signer Ltd», а не «Cloudflare, Inc.»"},
      {built("signed/cloudflare.exe"), std::nullopt},
  };
  for (const auto& [file, refusal] : cases) {
    SCOPED_TRACE(path_text(file));
    // Comparing optionals catches both failures at once: a file accepted that should be refused,
    // and a refusal with the wrong text.
    std::optional<std::string> error;
    try {
      verify_cloudflared_signature(file);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, refusal);
  }
}

// Each step adds a copy and leaves the earlier ones in place, so each new result shows precedence:
// the x86 folder before "Program Files", and the bin folder before both.
TEST_F(WindowsTunnelTest, ProgramFilesFoldersAreSearchedBeforeThePath) {
  EXPECT_EQ(find_cloudflared(), std::nullopt);
  const fs::path in_program_files = install_under(program_files) / "cloudflared.exe";
  EXPECT_EQ(find_cloudflared(), in_program_files);
  const fs::path in_x86 = install_under(program_files_x86) / "cloudflared.exe";
  EXPECT_EQ(find_cloudflared(), in_x86);
  fs::create_directories(config::BIN_DIR());
  fs::copy_file(built(UNSIGNED), config::BIN_DIR() / "cloudflared.exe");
  EXPECT_EQ(find_cloudflared(), config::BIN_DIR() / "cloudflared.exe");
}

// The server is there only to show that nobody asks it: its list of requests stays empty and the
// bin folder is not even created.
TEST_F(WindowsTunnelTest, InstalledProgramRunsWithoutDownload) {
  const fs::path installed = install_under(program_files);
  LoopbackServer server([](const RecordedRequest&) { return Reply{}; });
  tunnel->download_url = server.url();
  run(tunnel->start());
  ASSERT_TRUE(run_until_told("running"));
  EXPECT_EQ(states(), (std::vector<std::string>{"starting", "running"}));
  EXPECT_EQ(tunnel->url(), ADDRESS);
  EXPECT_EQ(launches(installed), std::vector<std::string>{ARGUMENTS});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(config::BIN_DIR()));
  run(tunnel->stop());
}

// The three cases stop at different points: the status of the answer, the system's check of the
// signature, and the signer's name. All must end the same way, with no "starting" record and
// neither the ".part" file nor the program left.
TEST_F(WindowsTunnelTest, RefusedDownloadsLeaveNothingBehind) {
  const struct {
    std::string name;
    unsigned status;
    std::string file;
    std::string reason;
  } cases[] = {
      {"404", 404, UNSIGNED, "сервер ответил статусом 404"},
      {"unsigned", 200, UNSIGNED, "подпись файла не принята системой: файл не подписан (WinVerifyTrust 0x800B0100)"},
      {"another signer", 200, "signed/other.exe", "файл подписан «Other Signer Ltd», а не «Cloudflare, Inc.»"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records.clear();
    const std::string body = read_file(built(c.file));
    LoopbackServer server([&](const RecordedRequest&) {
      Reply reply;
      reply.status = c.status;
      // substr throws if its start lies past the end, so the served file must have at least 1000
      // bytes.
      reply.pieces = {body.substr(0, 1000), body.substr(1000)};
      return reply;
    });
    tunnel->download_url = server.url() + "/cloudflare/cloudflared/releases/latest/download/cloudflared-windows-amd64.exe";
    run(tunnel->start());
    EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "error"}));
    EXPECT_EQ(tunnel->status()["error"], download_message(c.reason));
    EXPECT_FALSE(fs::exists(config::BIN_DIR() / "cloudflared.exe.part"));
    EXPECT_FALSE(fs::exists(config::BIN_DIR() / "cloudflared.exe"));
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// The only download here that the real check accepts. It arrives through a redirect, from
// "/latest" to "/file", and the installed file must be the served one byte for byte.
TEST_F(WindowsTunnelTest, DownloadSignedByCloudflareIsMovedIntoPlaceAndRun) {
  const std::string body = read_file(built("signed/cloudflare.exe"));
  LoopbackServer server([&](const RecordedRequest& request) {
    Reply reply;
    if (request.target == "/latest") {
      reply.status = 302;
      reply.headers = {{"Location", "/file"}};
      return reply;
    }
    // Needs a file of at least 65536 bytes, for the same reason as the split at 1000 above.
    reply.pieces = {body.substr(0, 65536), body.substr(65536)};
    return reply;
  });
  tunnel->download_url = server.url() + "/latest";
  run(tunnel->start());
  ASSERT_TRUE(run_until_told("running"));
  EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "starting", "running"}));
  EXPECT_EQ(read_file(config::BIN_DIR() / "cloudflared.exe"), body);
  EXPECT_FALSE(fs::exists(config::BIN_DIR() / "cloudflared.exe.part"));
  // One launch from the bin folder, with the same arguments as for an installed program.
  EXPECT_EQ(launches(config::BIN_DIR()), std::vector<std::string>{ARGUMENTS});
  run(tunnel->stop());
}

}  // namespace
}  // namespace velmora::tunnel
