#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "helper.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using testing::helper_program;

std::vector<std::string> lines_of(Process& child) {
  std::vector<std::string> lines;
  while (auto line = child.read_line(Stream::out)) lines.push_back(*line);
  return lines;
}

bool still_runs(long pid) {
  win32::Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Waits up to 10 s for the process to end; true when it did.
bool ends_soon(long pid) {
  win32::Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  return !process || WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0;
}

void end_process(long pid) {
  win32::Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  if (process) TerminateProcess(process.get(), 1);
}

// Each argument reaches the child exactly as given, whatever quotes, backslashes, blanks and
// alphabets it holds.
TEST(Win32Process, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {
      "Дмитрий", "Пользователь Тест", "", "a\"b", "\"", "back\\slash", "trailing\\", "two\\\\\"quoted\"",
      "tab\there", "C:\\Program Files\\", "日本語 ✓", "%PATH%", "a&b|c<d>e^f",
  };
  std::vector<std::string> argv = {helper_program(), "echo-args"};
  argv.insert(argv.end(), args.begin(), args.end());
  Process child = Process::start({.argv = argv});
  EXPECT_EQ(lines_of(child), args);
  EXPECT_EQ(child.wait(Process::Clock::now() + 30s), 0);
}

TEST(Win32Process, ExitCodeAndDeadline) {
  Process child = Process::start({.argv = {helper_program(), "sleep", "100"}});
  EXPECT_GT(child.pid(), 0);
  EXPECT_EQ(child.wait(Process::Clock::now() + 30s), 7);

  Process sleeper = Process::start({.argv = {helper_program(), "sleep", "60000"}});
  std::string out;
  EXPECT_FALSE(sleeper.read_to_end(&out, nullptr, Process::Clock::now() + 100ms));
  EXPECT_EQ(sleeper.wait(Process::Clock::now() + 50ms), std::nullopt);
  sleeper.kill();
  EXPECT_EQ(sleeper.wait(Process::Clock::now()), 1);
}

// kill() ends what the child started too: the whole job.
TEST(Win32Process, KillEndsTheGrandchild) {
  Process child = Process::start({.argv = {helper_program(), "start-and-wait", "60000"}});
  const auto grandchild = child.read_line(Stream::out);
  ASSERT_TRUE(grandchild);
  const long pid = std::stol(*grandchild);
  ASSERT_TRUE(still_runs(pid));
  child.kill();
  EXPECT_TRUE(ends_soon(pid));
}

// The job ends the child when the program that started it ends abruptly, without a kill().
TEST(Win32Process, ChildEndsWithAProgramThatCrashed) {
  Process parent = Process::start({.argv = {helper_program(), "abandon-child", "60000"}});
  const auto child = parent.read_line(Stream::out);
  ASSERT_TRUE(child);
  EXPECT_EQ(parent.wait(Process::Clock::now() + 30s), 0);
  EXPECT_TRUE(ends_soon(std::stol(*child)));
}

// A program the child started (as "start" does) runs on after the child has ended by itself and the
// Process is gone, as it would without the job.
TEST(Win32Process, WhatAFinishedChildStartedRunsOn) {
  long pid = 0;
  {
    Process child = Process::start({.argv = {helper_program(), "start-and-exit", "60000"}});
    const auto grandchild = child.read_line(Stream::out);
    ASSERT_TRUE(grandchild);
    pid = std::stol(*grandchild);
    EXPECT_EQ(child.wait(Process::Clock::now() + 30s), 0);
  }
  Sleep(200);
  EXPECT_TRUE(still_runs(pid));
  end_process(pid);
}

TEST(Win32Process, DetachedChildRunsOn) {
  Process child = Process::start({.argv = {helper_program(), "sleep", "60000"}});
  const long pid = child.pid();
  child.detach();
  { Process gone = std::move(child); }
  Sleep(200);
  EXPECT_TRUE(still_runs(pid));
  end_process(pid);
}

// Only the three standard handles reach a child, even an inheritable handle of the program. The child
// signals the event by its handle value: that reaches the program's event only if the child inherited
// it (the same value may well be some other handle of the child's own).
TEST(Win32Process, ChildInheritsNoOtherHandle) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win32::Handle event(CreateEventW(&inherit, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event.get()));
  Process child = Process::start({.argv = {helper_program(), "set-event", value}});
  EXPECT_EQ(lines_of(child), std::vector<std::string>{"done"});
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Win32Process, StartFailures) {
  EXPECT_THROW(Process::start({.argv = {"velmora-no-such-program"}}), ProgramNotFound);
  EXPECT_THROW(Process::start({.argv = {"C:\\velmora\\no\\such.exe"}}), ProgramNotFound);
  EXPECT_THROW(Process::start({.argv = {helper_program(), "sleep", "1"}, .cwd = "C:\\velmora-no-such-folder"}),
               SpawnError);
  EXPECT_THROW(Process::start({.argv = {}}), SpawnError);
}

// A bare name is found on PATH with the extensions of PATHEXT; the working folder is the one asked for.
TEST(Win32Process, FindsProgramsOnPathAndRunsInTheFolder) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  std::string folder = to_utf8(temp);
  if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();  // as "cd" writes it
  Process child = Process::start({.argv = {"cmd", "/d", "/c", "cd"}, .cwd = folder});
  std::string out;
  ASSERT_TRUE(child.read_to_end(&out, nullptr, Process::Clock::now() + 30s));
  EXPECT_EQ(child.wait(Process::Clock::now() + 30s), 0);
  EXPECT_EQ(out, folder + "\r\n");
}

// The interpreter gets the command text as written: quotes and metacharacters inside the text are the
// interpreter's, and its output comes as UTF-8.
TEST(Win32Process, CommandInterpreterRunsTheTextAsWritten) {
  Process child = Process::start({.argv = command_interpreter_argv("echo \"a & b\" \"C:\\x\\\"& echo Жук")});
  std::string out, err;
  ASSERT_TRUE(child.read_to_end(&out, &err, Process::Clock::now() + 30s));
  EXPECT_EQ(child.wait(Process::Clock::now() + 30s), 0) << err;
  EXPECT_EQ(out, "\"a & b\" \"C:\\x\\\"\r\nЖук\r\n");
}

}  // namespace
}  // namespace velmora::platform
