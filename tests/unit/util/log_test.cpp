/*
 * Writes through the process-wide log into a fresh folder and reads the files back, to check the
 * form of the lines, the thresholds, the escaping and the rotation. Each test opens its own file
 * and sets the root threshold before the first line, because both settings carry over from the
 * test before it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "util/files.hpp"
#include "util/log.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The name keeps the tests of one process apart, the process id those of several running at once.
fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("velmora-log-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(Log, LineFormatAndThresholds) {
  fs::path dir = fresh_dir("format");
  // With a size limit of 0 the lines stay together in this one file.
  log::open_file(dir / "velmora.log", 0, 3);
  log::set_threshold("", log::Level::info);
  log::set_threshold("http.client", log::Level::warning);
  log::debug("velmora.agent", "hidden");
  log::info("http.client", "hidden too");
  // "http.client.pool" has no threshold of its own and takes that of "http.client", not the
  // root's, so a warning passes.
  log::warning("http.client.pool", "shown: children follow their parent");
  log::info("velmora.main", "Velmora AI 1.0.0 starting");
  log::error("velmora.main", "server failed", "Traceback: bind failed");
  std::string content = read_file(dir / "velmora.log");
  EXPECT_EQ(content.find("hidden"), std::string::npos);
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (INFO|WARNING|ERROR) [a-z.]+: .+)");
  std::istringstream in(content);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Three messages passed; the fourth line is the detail of the error, which gets a line of its
  // own, indented by two spaces and without a timestamp.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" INFO velmora.main: Velmora AI 1.0.0 starting")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" ERROR velmora.main: server failed")) << lines[2];
  EXPECT_EQ(lines[3], "  Traceback: bind failed");
}

// Text from outside cannot forge a line of its own nor reach the terminal of whoever reads the log.
TEST(Log, ControlCharactersCannotForgeLines) {
  fs::path dir = fresh_dir("controls");
  log::open_file(dir / "velmora.log", 0, 3);
  log::set_threshold("", log::Level::info);
  // A message has to stay on one line, so its line breaks and the escape character are written out
  // as visible text.
  log::info("velmora.server", "client \"x\n2027-01-04 12:00:00,000 ERROR velmora.server: forged\r\x1b[2J\" joined");
  // A detail may span lines: its line breaks split it, each part is indented, so none can pass for
  // a record, and the one at the end adds no empty line.
  log::error("velmora.agent", "run failed", "ProviderError: first\nsecond\x07\n");
  std::string content = read_file(dir / "velmora.log");
  std::istringstream in(content);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << content;
  EXPECT_TRUE(lines[0].ends_with(
      R"(client "x\n2027-01-04 12:00:00,000 ERROR velmora.server: forged\r\x1b[2J" joined)")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" ERROR velmora.agent: run failed")) << lines[1];
  EXPECT_EQ(lines[2], "  ProviderError: first");
  EXPECT_EQ(lines[3], R"(  second\x07)");
}

TEST(Log, RotatesBeforeTheLineThatWouldReachTheLimitAndKeepsThreeCopies) {
  fs::path dir = fresh_dir("rotate");
  fs::path file = dir / "velmora.log";
  {
    // 950 characters and the line break make the 951 bytes expected in the first copy below.
    std::ofstream(file, std::ios::binary) << std::string(950, 'x') << '\n';  // an earlier run's log goes on
  }
  log::open_file(file, 1000, 3);
  log::set_threshold("", log::Level::info);
  std::string message(20, 'm');
  log::info("velmora", message);  // 951 + ~50 bytes reaches 1000: rotated first
  // The earlier log was moved whole, and the new line went into a fresh file.
  EXPECT_EQ(fs::file_size(dir / "velmora.log.1"), 951u);
  EXPECT_NE(read_file(file).find(message), std::string::npos);
  // Far more text than four files of under 1000 bytes can hold, so the oldest copies have to be
  // dropped on the way.
  for (int i = 0; i < 200; ++i) log::info("velmora", message);
  EXPECT_TRUE(fs::exists(dir / "velmora.log.3"));
  EXPECT_FALSE(fs::exists(dir / "velmora.log.4"));
  for (auto& entry : fs::directory_iterator(dir)) EXPECT_LT(fs::file_size(entry.path()), 1000u);
}

}  // namespace
}  // namespace velmora
