// The command assessment against a table of commands people and models write (commands.txt).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "tools/shell/command_assessment.hpp"
#include "tools/shell/dangerous.hpp"

namespace velmora::tools::shell {
namespace {

// Short keys used in the case file, mapped to the reason text that the assessment gives. A new key
// in the file needs an entry here, or the test stops at that line.
const std::map<std::string, std::string> REASONS = {
    {"delete", why::DELETION},       {"wipe", why::WIPING},
    {"disks", why::DISKS},           {"perms", why::PERMISSIONS},
    {"syscmd", "системные команды с риском потери данных"},
    {"kill", why::PROCESSES},        {"power", why::POWER},
    {"registry", why::REGISTRY},     {"accounts", why::ACCOUNTS},
    {"uninstall", why::UNINSTALL},   {"services", why::SERVICES},
    {"firewall", why::FIREWALL},     {"schedule", why::SCHEDULE},
    {"history", why::HISTORY},       {"fetched", why::FETCHED_CODE},
    {"inline", why::INLINE_CODE},    {"secrets-out", why::SECRETS_OUT},
    {"secrets-read", why::SECRETS_READ}, {"startup", why::STARTUP_FILES},
    {"program", why::PROGRAM_DATA},  {"system", why::SYSTEM_FOLDERS},
    {"logs", why::LOGS},             {"elevation", why::ELEVATION},
    {"hidden", why::HIDDEN},         {"network", why::NETWORK},
    {"remote", why::REMOTE_SHELL},
};

struct Case {
  int line;
  Dialect dialect;
  std::string expected;  // a key of REASONS, or "-"
  std::string command;
};

std::vector<Case> cases() {
  std::ifstream in(VELMORA_SHELL_CASES);
  std::vector<Case> out;
  std::string line;
  // Skipped lines are counted too, so `number` matches the line in the file when a failure names
  // it.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    // A line is shell, tab, expected key, tab, command. For "ps", "delete" and a command, a is 2
    // and b is 9, so the key is the 6 characters from 3 and the command starts at 10. Later tabs
    // belong to the command.
    std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
    std::string shell = line.substr(0, a);
    // Whatever is neither "ps" nor "cmd" is taken as the POSIX shell.
    Case c{number, shell == "ps" ? Dialect::powershell : shell == "cmd" ? Dialect::cmd : Dialect::posix,
           line.substr(a + 1, b - a - 1), line.substr(b + 1)};
    // The mark lets a command of several lines sit on one line of the file. The loop ends because
    // the replacement never contains the mark.
    for (std::size_t at; (at = c.command.find("<LF>")) != std::string::npos;) c.command.replace(at, 4, "\n");
    out.push_back(std::move(c));
  }
  return out;
}

TEST(CommandCases, EachCommandGetsItsFamilyOrNothing) {
  std::vector<Case> all = cases();
  // A file that cannot be opened gives no cases, and the loop below would then pass without
  // checking anything.
  ASSERT_FALSE(all.empty()) << VELMORA_SHELL_CASES;
  for (const Case& c : all) {
    const Dialect own[] = {c.dialect};
    std::string got = assess_command_text(c.command, own);
    if (c.expected == "-") {
      EXPECT_TRUE(got.empty()) << "line " << c.line << ": " << c.command << "\n  got: " << got;
      continue;
    }
    // Checked first because at() below would throw on an unknown key without telling the line.
    ASSERT_TRUE(REASONS.contains(c.expected)) << "line " << c.line << ": unknown key " << c.expected;
    std::string want = "Команда затрагивает: " + REASONS.at(c.expected);
    // Only the first line of the answer is compared; without a line feed, find gives npos and
    // substr takes the whole text.
    EXPECT_TRUE(got.substr(0, got.find('\n')) == want)
        << "line " << c.line << ": " << c.command << "\n  got: " << got << "\n  want: " << want;
  }
}

}  // namespace
}  // namespace velmora::tools::shell
