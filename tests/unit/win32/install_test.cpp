// Starting at sign-in (the Run value) and the firewall rule (netsh), against Windows' registry and a
// stand-in netsh (fake_netsh.cpp) found first on PATH: Wine's own netsh prints nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/install.hpp"
#include "platform/win32/install.hpp"
#include "platform/win32/wide.hpp"
#include "support.hpp"
#include "temp_dir.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A registry value as stored: its type and its bytes.
struct Value {
  DWORD type;
  std::string bytes;
  bool operator==(const Value&) const = default;
};

std::string bytes_of(const std::wstring& text) {  // REG_SZ data: UTF-16 with its terminating zero
  return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

// HKEY_CURRENT_USER of this process is, while a test runs, a fresh key of its own that holds an empty
// Run key: the tests neither see nor change the user's autostart, nor one another's.
class Win32Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, root_path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_,
                              nullptr),
              ERROR_SUCCESS);
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root_, RUN_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr), ERROR_SUCCESS);
    RegCloseKey(run);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root_), ERROR_SUCCESS);
  }
  void TearDown() override {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(root_);
    RegDeleteTreeW(HKEY_CURRENT_USER, root_path_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Velmora tests");  // only when no other test's key is left
  }

  // The value "Velmora" as the registry holds it, read past the program's own functions.
  std::optional<Value> stored() const {
    DWORD type = 0, size = 0;
    if (RegGetValueW(root_, RUN_KEY, L"Velmora", RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) != ERROR_SUCCESS)
      return std::nullopt;
    std::string bytes(size, '\0');
    RegGetValueW(root_, RUN_KEY, L"Velmora", RRF_RT_ANY | RRF_NOEXPAND, &type, bytes.data(), &size);
    bytes.resize(size);
    return Value{type, bytes};
  }
  void store(const Value& value) const {
    ASSERT_EQ(RegSetKeyValueW(root_, RUN_KEY, L"Velmora", value.type, value.bytes.data(),
                              static_cast<DWORD>(value.bytes.size())),
              ERROR_SUCCESS);
  }

  const std::wstring root_path_ = L"Software\\Velmora tests\\" + std::to_wstring(GetCurrentProcessId());
  HKEY root_ = nullptr;
};

// The quoted program path with --minimized, written over what was there; switching it off twice is no
// failure.
TEST_F(Win32Autostart, IsTheQuotedProgramPathWithMinimized) {
  const Value ours{REG_SZ, bytes_of(L"\"" + executable_path().native() + L"\" --minimized")};
  EXPECT_FALSE(autostart_enabled());
  store({REG_SZ, bytes_of(L"C:\\old\\velmora.exe")});
  set_autostart(true);
  EXPECT_TRUE(autostart_enabled());
  EXPECT_EQ(stored(), ours);
  set_autostart(false);
  EXPECT_FALSE(autostart_enabled());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_NO_THROW(set_autostart(false));
  EXPECT_FALSE(autostart_enabled());
}

// Whatever the user wrote by hand under the name counts as on, and switching off removes it.
TEST_F(Win32Autostart, AValueWrittenByHandCountsWhateverItsData) {
  const DWORD one = 1;
  const Value written[] = {
      {REG_SZ, bytes_of(L"notepad.exe")},
      {REG_SZ, bytes_of(L"")},
      {REG_EXPAND_SZ, bytes_of(L"%ProgramFiles%\\Velmora\\velmora.exe")},
      {REG_DWORD, std::string(reinterpret_cast<const char*>(&one), sizeof one)},
      {REG_BINARY, ""},
  };
  for (const Value& value : written) {
    SCOPED_TRACE(value.type);
    store(value);
    EXPECT_TRUE(autostart_enabled());
    set_autostart(false);
    EXPECT_FALSE(autostart_enabled());
  }
}

// A profile without the Run key: autostart is off, and switching it either way is reported.
TEST_F(Win32Autostart, WithoutTheRunKeyIsOffAndCannotBeSwitched) {
  ASSERT_EQ(RegDeleteKeyW(root_, RUN_KEY), ERROR_SUCCESS);
  EXPECT_FALSE(autostart_enabled());
  for (const bool enabled : {true, false}) {
    try {
      set_autostart(enabled);
      ADD_FAILURE() << "switched to " << enabled << " without a Run key";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("не удалось изменить автозапуск: ")) << e.what();
    }
  }
  HKEY run = nullptr;
  EXPECT_EQ(RegOpenKeyExW(root_, RUN_KEY, 0, KEY_READ, &run), ERROR_FILE_NOT_FOUND);  // not made either
}

constexpr char SHOW_RULE[] = "advfirewall firewall show rule \"name=Velmora AI\"";
constexpr char ADD_RULE_8765[] =
    "advfirewall firewall add rule name=\"Velmora AI\" dir=in action=allow protocol=TCP localport=8765 profile=any";

// The stand-in netsh first on PATH, with its rules and its record of calls in a folder of the test's own.
class Win32Firewall : public ::testing::Test {
 protected:
  // What netsh was asked, call by call in the order the calls took effect: each raw command line
  // without the program's name (quoted or not) and the blank after it.
  std::vector<std::string> calls() const {
    std::vector<std::string> calls;
    std::ifstream log(log_, std::ios::binary);
    for (std::string line; std::getline(log, line);) {
      const std::size_t name_end = line.starts_with('"') ? line.find('"', 1) + 1 : line.find(' ');
      calls.push_back(line.substr(std::min(name_end + 1, line.size())));
    }
    return calls;
  }
  void add_rule(const std::string& name) const {
    std::ofstream(rules_, std::ios::binary | std::ios::app) << name << "\r\n";
  }

  const test::TempDir folder_;
  const fs::path rules_ = folder_.path() / "rules.txt";
  const fs::path log_ = folder_.path() / "calls.log";
  const fs::path fake_netsh_ = executable_path().parent_path() / L"fake-netsh" / L"netsh.exe";
  const test::ScopedEnv path_{"PATH", path_text(fake_netsh_.parent_path()) + ";" + get_env("PATH").value_or("")};
  const test::ScopedEnv rules_variable_{"VELMORA_FAKE_NETSH_RULES", path_text(rules_)};
  const test::ScopedEnv log_variable_{"VELMORA_FAKE_NETSH_LOG", path_text(log_)};
};

// The exit code and the rule's name in the output decide; netsh is asked for the name alone.
TEST_F(Win32Firewall, RuleQueryReadsNetshsAnswer) {
  EXPECT_EQ(firewall_rule_exists(), false);  // "No rules match the specified criteria.", exit code 1
  add_rule("Velmora AI");
  EXPECT_EQ(firewall_rule_exists(), true);
  {
    const test::ScopedEnv failing{"VELMORA_FAKE_NETSH_EXIT", "1"};  // the rule printed, yet netsh failed
    EXPECT_EQ(firewall_rule_exists(), false);
  }
  EXPECT_EQ(calls(), std::vector<std::string>(3, SHOW_RULE));
}

TEST_F(Win32Firewall, NoNetshToStartMeansNoRule) {
  const test::ScopedEnv no_path{"PATH", std::nullopt};
  EXPECT_EQ(firewall_rule_exists(), false);
}

// With administrator rights: through the command interpreter, netsh's exit code is the answer.
TEST_F(Win32Firewall, DirectlyAddsTheRuleForThePort) {
  EXPECT_TRUE(win32::add_firewall_rule_directly(8765));
  EXPECT_EQ(firewall_rule_exists(), true);
  EXPECT_EQ(calls(), (std::vector<std::string>{ADD_RULE_8765, SHOW_RULE}));
}

TEST_F(Win32Firewall, DirectlyRefusedIsFalse) {
  const test::ScopedEnv refusing{"VELMORA_FAKE_NETSH_REFUSE", "1"};
  EXPECT_FALSE(win32::add_firewall_rule_directly(8765));
  EXPECT_EQ(calls(), std::vector<std::string>{ADD_RULE_8765});
}

// netsh still running after 20 s is a failure for the caller to report (this test takes 20 s).
TEST_F(Win32Firewall, DirectlyStuckIsAFailure) {
  const test::ScopedEnv stuck{"VELMORA_FAKE_NETSH_WAIT", "120000"};
  EXPECT_THROW(win32::add_firewall_rule_directly(8765), std::runtime_error);
}

// The user declines (or the shell starts nothing): false at once, the rule never looked for. Wine
// cannot decline: a program that does not exist takes the same way back from ShellExecuteW.
TEST_F(Win32Firewall, ElevationThatStartsNothingIsFalseWithoutLooking) {
  EXPECT_FALSE(win32::add_firewall_rule_elevated(8765, (folder_.path() / L"нет netsh.exe").native()));
  EXPECT_TRUE(calls().empty());
}

// The user allows, and the rule shows up ~2 s later: true at the first look that finds it. Wine's
// shell always starts its own netsh for the bare name, so the stand-in is given by its path.
TEST_F(Win32Firewall, ElevatedRuleIsFoundAtTheFirstLookAfterItAppears) {
  const test::ScopedEnv slow{"VELMORA_FAKE_NETSH_WAIT", "2000"};
  EXPECT_TRUE(win32::add_firewall_rule_elevated(8765, fake_netsh_.native()));
  const std::vector<std::string> made = calls();
  const auto added = std::find(made.begin(), made.end(), ADD_RULE_8765);
  ASSERT_NE(added, made.end());
  EXPECT_GE(added - made.begin(), 1) << "looked for while netsh had not added it yet";
  EXPECT_EQ(std::vector<std::string>(made.begin(), added), std::vector<std::string>(added - made.begin(), SHOW_RULE));
  EXPECT_EQ(std::vector<std::string>(added + 1, made.end()), std::vector<std::string>{SHOW_RULE});
}

// The elevated netsh fails (its exit code is never seen): 20 looks after 0.5 s each, then one more.
TEST_F(Win32Firewall, ElevatedRuleThatNeverAppearsIsFalseAfterTwentyOneLooks) {
  const test::ScopedEnv refusing{"VELMORA_FAKE_NETSH_REFUSE", "1"};
  EXPECT_FALSE(win32::add_firewall_rule_elevated(8765, fake_netsh_.native()));
  const std::vector<std::string> made = calls();
  EXPECT_EQ(std::count(made.begin(), made.end(), SHOW_RULE), 21);
  EXPECT_EQ(std::count(made.begin(), made.end(), ADD_RULE_8765), 1);
  EXPECT_EQ(made.size(), 22u);
}

}  // namespace
}  // namespace velmora::platform
