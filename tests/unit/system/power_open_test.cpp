// power, open, system_info and notify. What power and open ask of the system is recorded, never run,
// except where a test says it runs a harmless stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/desktop.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"
#include "support.hpp"
#include "tools/all.hpp"
#include "tools/base/base.hpp"
#include "tools/system/launch.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

#ifdef _WIN32
#include "platform/install.hpp"
#endif

namespace velmora::platform {

void PrintTo(const Program& program, std::ostream* out) {
  *out << "Program{";
  for (const std::string& arg : program.argv) *out << "[" << arg << "]";
  *out << (program.own_console ? ", own console}" : "}");
}
void PrintTo(const ShellOpen& open, std::ostream* out) { *out << "ShellOpen{" << open.target << "}"; }
void PrintTo(const LockWorkstation&, std::ostream* out) { *out << "LockWorkstation"; }

}  // namespace velmora::platform

namespace velmora::tools {
namespace {

namespace fs = std::filesystem;
using platform::LockWorkstation;
using platform::Program;
using platform::ShellOpen;
using platform::SystemCommand;
using test::ScopedEnv;

#ifdef _WIN32
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

void register_tools() {
  if (REGISTRY.size() != 29) {
    REGISTRY.clear();
    register_all();
  }
}

// The text of a file that a program started by the test writes, once it holds `lines` line feeds
// (at most 20 s later); what is there by then otherwise.
std::string wait_for_lines(const fs::path& file, std::size_t lines) {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return text;
}

// Records what the tools ask for. The shell "cannot open" the target "missing-program", which is no
// program either; with `real_shell` the shell's default action really runs.
class Launches : public ::testing::Test {
 protected:
  void SetUp() override {
    register_tools();
    system::set_launcher([this](const SystemCommand& command) {
      if (const auto* open = std::get_if<ShellOpen>(&command)) {
        started.push_back(command);
        if (real_shell) return platform::open_url(open->target);
        return open->target != "missing-program";
      }
      if (const auto* program = std::get_if<Program>(&command); program && program->argv[0] == "missing-program")
        throw platform::ProgramNotFound("missing-program");
      started.push_back(command);
      return true;
    });
  }
  void TearDown() override { system::set_launcher({}); }
  std::vector<SystemCommand> started;
  bool real_shell = false;
};

TEST_F(Launches, PowerCarriesOutTheSystemCommandOfEachAction) {
  const std::tuple<std::string, std::string, SystemCommand> cases[] = {
      {"LOCK", "workstation locked", LockWorkstation{}},
#ifdef _WIN32
      {"sleep", "sleep requested", Program{{"rundll32.exe", "powrprof.dll,SetSuspendState", "0,1,0"}}},
      {"hibernate", "hibernate requested", Program{{"shutdown", "/h"}}},
      {"shutdown", "shutdown in 5 s (cancel with: shutdown /a)", Program{{"shutdown", "/s", "/t", "5"}}},
      {"Restart", "restart in 5 s (cancel with: shutdown /a)", Program{{"shutdown", "/r", "/t", "5"}}},
      {"logoff", "logoff requested", Program{{"shutdown", "/l"}}},
#else
      {"sleep", "sleep requested", Program{{"systemctl", "suspend"}}},
      {"hibernate", "hibernate requested", Program{{"systemctl", "hibernate"}}},
      {"shutdown", "shutdown in 5 s (cancel with: shutdown /a)",
       Program{{"/bin/sh", "-c", "sleep 5 && exec systemctl poweroff"}}},
      {"Restart", "restart in 5 s (cancel with: shutdown /a)",
       Program{{"/bin/sh", "-c", "sleep 5 && exec systemctl reboot"}}},
#endif
  };
  for (const auto& [action, text, command] : cases) {
    started.clear();
    const ToolResult result = run_tool("power", {{"action", action}});
    EXPECT_EQ(result.text, text);
    EXPECT_FALSE(result.is_error);
    EXPECT_EQ(started, std::vector<SystemCommand>{command}) << action;
  }
  if (!ON_WINDOWS) {  // the session to end comes from the environment
    started.clear();
    run_tool("power", {{"action", "logoff"}});
    ASSERT_EQ(started.size(), 1u);
    const auto& argv = std::get<Program>(started[0]).argv;
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 2),
              (std::vector<std::string>{"loginctl", "terminate-session"}));
  }
  started.clear();
  EXPECT_EQ(run_tool("power", {{"action", "reboot"}}).text, "unknown action reboot");
  EXPECT_TRUE(started.empty());
}

TEST_F(Launches, PowerAssessmentNamesEveryActionButExactlyLock) {
  EXPECT_EQ(assess_risk("power", {{"action", "lock"}}), std::make_pair(3, std::string()));
  EXPECT_EQ(assess_risk("power", {{"action", "LOCK"}}), std::make_pair(3, std::string("Действие с питанием: LOCK")));
  EXPECT_EQ(assess_risk("power", {{"action", "shutdown"}}),
            std::make_pair(3, std::string("Действие с питанием: shutdown")));
}

#ifdef _WIN32
TEST_F(Launches, OpenChoosesInterpreterShellOrFallBack) {
  const ScopedEnv folder("VT_OPEN_DIR", "C:\\Users\\Тест Тестов");
  const std::string comspec = get_env_nonempty("COMSPEC").value_or("cmd.exe");
  EXPECT_EQ(run_tool("open", {{"target", " \"C:\\Tools\\run.bat\" "}, {"args", "a b"}}).text,
            "started: C:\\Tools\\run.bat a b");
  EXPECT_EQ(run_tool("open", {{"target", "C:\\Tools\\Two Words.CMD"}, {"args", "/x"}}).text,
            "started: C:\\Tools\\Two Words.CMD /x");
  EXPECT_EQ(run_tool("open", {{"target", "notepad"}, {"args", "%VT_OPEN_DIR%\\a.txt"}}).text,
            "started: notepad %VT_OPEN_DIR%\\a.txt");
  EXPECT_EQ(run_tool("open", {{"target", "%VT_OPEN_DIR%\\Documents"}}).text,
            "opened: C:\\Users\\Тест Тестов\\Documents");
  EXPECT_EQ(run_tool("open", {{"target", "https://example.org/a?b=1"}}).text, "opened: https://example.org/a?b=1");
  EXPECT_EQ(run_tool("open", {{"target", "ms-settings:"}}).text, "opened: ms-settings:");
  EXPECT_EQ(run_tool("open", {{"target", "missing-program"}}).text, "start issued: missing-program");
  EXPECT_EQ(started,
            (std::vector<SystemCommand>{
                // Batch files get a console of their own; the interpreter expands the arguments' variables.
                Program{{comspec, "/c", "\"\"C:\\Tools\\run.bat\" a b\""}, true},
                Program{{comspec, "/c", "\"\"C:\\Tools\\Two Words.CMD\" /x\""}, true},
                Program{{comspec, "/c", "\"\"notepad\" %VT_OPEN_DIR%\\a.txt\""}, false},
                ShellOpen{"C:\\Users\\Тест Тестов\\Documents"},
                ShellOpen{"https://example.org/a?b=1"},
                ShellOpen{"ms-settings:"},
                ShellOpen{"missing-program"},
                Program{{"cmd", "/c", "start", "\"\"", "\"missing-program\""}},
            }));
}
#else
TEST_F(Launches, OpenChoosesInterpreterOpenerProgramOrFallBack) {
  const ScopedEnv folder("VT_OPEN_DIR", "/tmp");
  EXPECT_EQ(run_tool("open", {{"target", " \"/opt/my tools/run.sh\" "}, {"args", "a b"}}).text,
            "started: /opt/my tools/run.sh a b");
  EXPECT_EQ(run_tool("open", {{"target", "$VT_OPEN_DIR"}}).text, "opened: /tmp");
  EXPECT_EQ(run_tool("open", {{"target", "https://example.org/a?b=1"}}).text, "opened: https://example.org/a?b=1");
  EXPECT_EQ(run_tool("open", {{"target", "xterm"}}).text, "opened: xterm");
  EXPECT_EQ(run_tool("open", {{"target", "missing-program"}}).text, "start issued: missing-program");
  EXPECT_EQ(started, (std::vector<SystemCommand>{Program{{"/bin/sh", "-c", "'/opt/my tools/run.sh' a b"}},
                                                 Program{{"xdg-open", "/tmp"}},
                                                 Program{{"xdg-open", "https://example.org/a?b=1"}},
                                                 Program{{"xterm"}},
                                                 Program{{"/bin/sh", "-c", "exec xdg-open \"$1\"", "sh", "missing-program"}}}));
}
#endif

TEST_F(Launches, OpenWithArgumentsIsGatedLikeACommandAndWithoutLikeStartingAProgram) {
  const std::string deletion = "Команда затрагивает: удаление файлов или папок";
  const std::tuple<Json, int, std::string> cases[] = {
      {{{"target", "notepad"}}, 2, ""},
      {{{"target", "notepad"}, {"args", ""}}, 2, ""},
      {{{"target", "notepad"}, {"args", nullptr}}, 2, ""},
      {{{"target", "touch"}, {"args", "x"}}, 2, ""},
      {{{"target", "touch"}, {"args", 5}}, 2, ""},
      {{{"target", "touch"}, {"args", "x; rm -rf ~/keep"}}, 3, deletion},
      {{{"target", "rm"}, {"args", "-rf ~/keep"}}, 3, deletion},
      // The target is quoted for the interpreter, so its text runs nothing (cmd.exe cannot quote it at all:
      // the call is refused when run, the next test); the arguments still count.
      {{{"target", "\"a\"; rm -rf ~; \"b"}, {"args", "x"}}, 2, ""},
      {{{"target", "touch"}, {"args", "x && rm -rf ~"}}, 3, deletion},
  };
  for (const auto& [call, level, reason] : cases)
    EXPECT_EQ(assess_risk("open", call), std::make_pair(level, reason)) << call.dump();
}

// Without arguments: starting a program asks in the strict mode (risk 2), opening a page, a folder or a
// document does not (risk 1). A program is a name that is no file or folder here, or a file that runs.
TEST_F(Launches, OpenOfAProgramIsRatedAboveOpeningADocument) {
  const test::TempDir dir;
  const fs::path d = dir.path();
  fs::create_directories(d / "folder");
  const std::string text = path_text(dir.write("notes.txt", "x")), pdf = path_text(dir.write("a.PDF", "%PDF"));
  const std::string script = path_text(dir.write("job.sh", "#!/bin/sh\n")),
                    batch = path_text(dir.write("job.Bat", "@echo off\n")),
                    shortcut = path_text(dir.write("app.lnk", "")),
                    launcher = path_text(dir.write("app.desktop", "[Desktop Entry]\n")),
                    tool = path_text(dir.write("tool", "#!/bin/sh\n"));
  fs::permissions(tool, fs::perms::owner_exec, fs::perm_options::add);
  // What the model may do first: write a Makefile, then ask to open "make" in that folder.
  ASSERT_FALSE(run_tool("write_file", {{"path", path_text(d / "Makefile")}, {"content", "all:\n\ttouch x\n"}}).is_error);
  const ScopedEnv variable("VT_OPEN_NOTES", text);
  const std::tuple<std::string, int> cases[] = {
      {"https://example.org/a?b=1", 1},
      {"http://example.org", 1},
      {"mailto:a@example.org", 1},
      {"ms-settings:", 1},
      {text, 1},
      {" \"" + text + "\" ", 1},
      {"%VT_OPEN_NOTES%", 1},
      {pdf, 1},
      {path_text(d / "folder"), 1},
      {"file://" + text, 1},
      {"make", 2},
      {"notepad", 2},
      {path_text(d / "missing.pdf"), 2},  // no document: the opener looks for a program of that name
      {script, 2},
      {batch, 2},
      {shortcut, 2},
      {launcher, 2},
      {"file://" + script, 2},
      {"", 2},
  };
  for (const auto& [target, level] : cases)
    EXPECT_EQ(assess_risk("open", {{"target", target}}), std::make_pair(level, std::string())) << target;
  // An executable file without a known ending: the mode's bit says it runs (POSIX).
  if (!ON_WINDOWS) {
    EXPECT_EQ(assess_risk("open", {{"target", tool}}).first, 2);
  }
}

TEST_F(Launches, OpenQuotesTheTargetSoThatNoneOfItReachesTheInterpreter) {
  const ToolResult result = run_tool("open", {{"target", "a\"; touch /tmp/x; \"b'c"}, {"args", "1"}});
  if (ON_WINDOWS) {
    // Nothing stands for a double quote inside cmd.exe's quotes: refused, nothing started.
    EXPECT_TRUE(result.is_error) << result.text;
    EXPECT_TRUE(started.empty());
  } else {
    EXPECT_EQ(started, (std::vector<SystemCommand>{Program{{"/bin/sh", "-c", "'a\"; touch /tmp/x; \"b'\\''c' 1"}}}));
  }
}

// The real interpreter runs the command text: the quoted target with the arguments as written.
TEST(OpenWithArguments, TheInterpreterRunsTheTargetWithTheArguments) {
  register_tools();
  const fs::path folder = test::use_private_temp_folder();
  const std::string out = path_text(folder / "out.txt");
  const Json call = ON_WINDOWS ? Json{{"target", "%COMSPEC%"}, {"args", "/c echo hi> \"" + out + "\""}}
                             : Json{{"target", "/bin/sh"}, {"args", "-c \"echo hi > '" + out + "'\""}};
  const ToolResult result = run_tool("open", call);
  ASSERT_FALSE(result.is_error) << result.text;
  EXPECT_EQ(text::trim(wait_for_lines(folder / "out.txt", 1)), "hi");
}

#ifdef _WIN32
// The stand-in program (system_helper.cpp) built beside the test program.
fs::path helper_program() { return platform::executable_path().parent_path() / L"system_helper.exe"; }

// The power programs with the exact command lines they get: stand-ins named shutdown.exe and
// rundll32.exe are the only programs on the search path, so nothing else can be started.
TEST(PowerPrograms, GetTheirExactCommandLines) {
  register_tools();
  const fs::path folder = test::use_private_temp_folder() / "power";
  fs::create_directories(folder);
  for (const wchar_t* name : {L"shutdown.exe", L"rundll32.exe"})
    fs::copy_file(helper_program(), folder / name, fs::copy_options::overwrite_existing);
  const fs::path record = folder / "record.txt";
  const ScopedEnv path("PATH", path_text(folder));
  const ScopedEnv recorded("VT_HELPER_RECORD", path_text(record));
  const std::pair<std::string, std::string> cases[] = {
      {"sleep", "\"rundll32.exe\" powrprof.dll,SetSuspendState 0,1,0"},
      {"hibernate", "\"shutdown\" /h"},
      {"shutdown", "\"shutdown\" /s /t 5"},
      {"restart", "\"shutdown\" /r /t 5"},
      {"logoff", "\"shutdown\" /l"},
  };
  std::string expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ToolResult result = run_tool("power", {{"action", cases[i].first}});
    ASSERT_FALSE(result.is_error) << result.text;
    expected += cases[i].second + "\n";
    EXPECT_EQ(wait_for_lines(record, i + 1), expected) << cases[i].first;
  }
}

// The shell's default action for real, on a file type and a URL scheme whose handler is the stand-in,
// registered while the test runs (in HKEY_CLASSES_ROOT: Wine's does not merge the user's classes in).
class ShellOpens : public Launches {
 protected:
  void SetUp() override {
    Launches::SetUp();
    real_shell = true;
    const std::wstring handler = L"\"" + helper_program().native() + L"\" \"%1\"";
    set_value(L"." + to_wide(type_), nullptr, class_name());
    set_value(class_name() + L"\\shell\\open\\command", nullptr, handler);
    set_value(to_wide(type_), L"URL Protocol", L"");
    set_value(to_wide(type_) + L"\\shell\\open\\command", nullptr, handler);
  }
  void TearDown() override {
    for (const std::wstring& key : {L"." + to_wide(type_), class_name(), to_wide(type_)})
      RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    Launches::TearDown();
  }
  static void set_value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  std::wstring class_name() const { return L"VelmoraTest." + to_wide(type_); }
  // The file extension and URL scheme of this test alone (tests run side by side).
  const std::string type_ = "vt-open-" + new_id(8);
  const fs::path folder_ = test::use_private_temp_folder();
  const fs::path record_ = folder_ / ("shell-record-" + new_id(8) + ".txt");  // one per test
  const ScopedEnv recorded_{"VT_HELPER_RECORD", path_text(record_)};
};

TEST_F(ShellOpens, FilesAndUrlsInTheirProgramsAndWhatItCannotOpenThroughStart) {
  const fs::path file = folder_ / to_path("Документ 1." + type_);
  std::ofstream(file) << "x";
  const std::string document = path_text(file);
  const std::string handler = "\"" + path_text(helper_program()) + "\" ";
  const ScopedEnv variable("VT_DOCUMENT", document);
  EXPECT_EQ(run_tool("open", {{"target", "%VT_DOCUMENT%"}}).text, "opened: " + document);
  EXPECT_EQ(wait_for_lines(record_, 1), handler + "\"" + document + "\"\n");
  EXPECT_EQ(run_tool("open", {{"target", type_ + ":привет"}}).text, "opened: " + type_ + ":привет");
  EXPECT_EQ(wait_for_lines(record_, 2), handler + "\"" + document + "\"\n" + handler + "\"" + type_ + ":привет\"\n");
  // A program by name, found on the search path.
  {
    const ScopedEnv path("PATH", path_text(helper_program().parent_path()) + ";" + get_env("PATH").value_or(""));
    EXPECT_EQ(run_tool("open", {{"target", "system_helper"}}).text, "opened: system_helper");
    EXPECT_THAT(wait_for_lines(record_, 3), ::testing::EndsWith("\n\"system_helper\"\n"));
  }
  const std::string nothing = "C:\\velmora-no-such-folder\\nothing.vt-no-such-type";
  EXPECT_EQ(run_tool("open", {{"target", nothing}}).text, "start issued: " + nothing);
  EXPECT_EQ(started.back(), SystemCommand(Program{{"cmd", "/c", "start", "\"\"", "\"" + nothing + "\""}}));
}
// The interpreter's "start" gets the whole target: a blank does not split it, an ampersand does not
// end the command.
TEST_F(ShellOpens, TheFallBackHandsStartTheWholeTarget) {
  const fs::path file = folder_ / to_path("Док & 2." + type_);
  std::ofstream(file) << "x";
  platform::Process start = platform::Process::start({.argv = platform::opener_fallback(path_text(file)).argv});
  ASSERT_TRUE(start.wait(platform::Process::Clock::now() + std::chrono::seconds(30)).has_value());
  EXPECT_EQ(wait_for_lines(record_, 1), "\"" + path_text(helper_program()) + "\" \"" + path_text(file) + "\"\n");
}

// A batch file with arguments runs, in a console of its own, with the arguments as written.
TEST(OpenWithArguments, ABatchFileRunsInAConsoleOfItsOwn) {
  register_tools();
  const fs::path folder = test::use_private_temp_folder() / "batch";
  fs::create_directories(folder);
  std::ofstream(folder / "run.bat") << "@echo %1 %2> \"%~dp0out.txt\"\r\n";
  const std::string batch = path_text(folder / "run.bat");
  EXPECT_EQ(run_tool("open", {{"target", batch}, {"args", "a b"}}).text, "started: " + batch + " a b");
  EXPECT_EQ(wait_for_lines(folder / "out.txt", 1), "a b\r\n");
}
#endif

TEST(SystemInfo, GivesItsLinesInOrderWithPlausibleValues) {
  register_tools();
  const std::string text = run_tool("system_info", Json::object()).text;
  const std::string os = ON_WINDOWS ? "OS: Windows [^\\n]+ \\(\\d+\\.\\d+\\.\\d+\\), machine [^\\n]+\\n"
                                  : "OS: Linux [^\\n]+ \\([^\\n]*\\), machine [^\\n]+\\n";
  const std::string disk = std::string(ON_WINDOWS ? "disk [A-Z]:\\\\ " : "disk /dev/[^ ]+ ") + "\\d+/\\d+ GB \\(\\d+\\.\\d%\\)\\n";
  const std::string user = ON_WINDOWS ? "[^\\n]+" : "[^\\n]*";  // Windows always sets USERNAME
  const std::regex shape(os + "user: " + user +
                         "  time: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\n"
                         "uptime: \\d+\\.\\d h\\n"
                         "CPU: (\\d+) threads, load (\\d+\\.\\d)%\\n"
                         "RAM: (\\d+\\.\\d) / (\\d+\\.\\d) GB \\((\\d+\\.\\d)%\\)\\n"
                         "(" + disk + ")*"
                         "(battery: \\d+% (charging|on battery)\\n)?"
                         "screen: \\d+x\\d+ px \\(physical\\)\\n"
                         "IP: [^\\n]*");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(text, parts, shape)) << text;
  EXPECT_GE(std::stoi(parts[1]), 1) << text;
  EXPECT_LE(std::stod(parts[2]), 100.0) << text;
  EXPECT_GT(std::stod(parts[4]), 0.0) << text;
  EXPECT_LE(std::stod(parts[3]), std::stod(parts[4])) << text;
  EXPECT_LE(std::stod(parts[5]), 100.0) << text;
  // Windows always has its system drive.
  if (ON_WINDOWS) {
    EXPECT_TRUE(std::regex_search(text, std::regex("\ndisk C:\\\\ [1-9]\\d*/[1-9]\\d* GB"))) << text;
  }
}

TEST(Notify, HandsTitleAndMessageToTheNotifier) {
  register_tools();
  std::vector<std::pair<std::string, std::string>> shown;
  set_notifier([&](const std::string& title, const std::string& message) { shown.emplace_back(title, message); });
  EXPECT_EQ(run_tool("notify", {{"message", "Готово"}}).text, "notification shown");
  EXPECT_EQ(run_tool("notify", {{"message", "m"}, {"title", "T"}}).text, "notification shown");
  set_notifier({});
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{{"Velmora AI", "Готово"}, {"T", "m"}}));
}

#ifndef _WIN32
// The interpreter itself reads every quoted word back as it was (cmd.exe's quoting: the shell tests).
TEST(InterpreterQuoting, EveryWordComesBackWhole) {
  for (const std::string word : {"", "plain", "two words", "it's", "''\\'", "\"; rm -rf ~; \"", "$(id) `id` $HOME",
                                 "* ? [a]", "new\nline", "tab\tand \\ back", "Привет 😀"}) {
    const std::string command = "printf %s " + platform::quote_for_interpreter(word);
    platform::Process child = platform::Process::start({.argv = platform::command_interpreter_argv(command)});
    std::string out;
    ASSERT_TRUE(child.read_to_end(&out, nullptr, platform::Process::Clock::now() + std::chrono::seconds(20)));
    EXPECT_EQ(out, word);
    EXPECT_EQ(child.wait(platform::Process::Clock::time_point::max()), 0);
  }
}
#endif

}  // namespace
}  // namespace velmora::tools
