#pragma once
// What the open and power tools ask of the system without waiting for it: programs started and left
// to run, the desktop shell's default action on a target, the workstation lock.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::platform {

// A program started and left to run: not waited for, its output not read.
struct Program {
  std::vector<std::string> argv;  // as SpawnOptions::argv (process.hpp)
  bool own_console = false;       // as SpawnOptions::own_console
  bool operator==(const Program&) const = default;
};
// The desktop shell's default action on a target, as a double click does it (open_url, desktop.hpp).
struct ShellOpen {
  std::string target;
  bool operator==(const ShellOpen&) const = default;
};
// Locking the workstation (lock_workstation below).
struct LockWorkstation {
  bool operator==(const LockWorkstation&) const = default;
};
using SystemCommand = std::variant<Program, ShellOpen, LockWorkstation>;

// What `open` does with a target that has no arguments. Windows: the shell, which opens URLs, files
// and folders in their programs and starts programs by name. Elsewhere: the desktop's opener for
// URLs and existing paths, any other target started as a program by name.
SystemCommand default_action(const std::string& target);
// The last resort for a target whose default action failed: the interpreter's own way of opening it
// ("start" on Windows, the opener elsewhere), without a window. Throws std::invalid_argument for a
// target the interpreter cannot take (quote_for_interpreter, shell.hpp).
Program opener_fallback(const std::string& target);
// The classic interpreter on one command text, exactly as typed (no code page switch, unlike the shell
// tools' command_interpreter_argv). Windows: COMSPEC (or cmd.exe) with /c and the text in one more pair
// of double quotes; elsewhere /bin/sh -c.
Program interpreter_running(const std::string& command_text);

// The program of a power action: "sleep", "hibernate", "shutdown" and "restart" (both after five
// seconds of grace), "logoff"; nullopt for any other ("lock" is lock_workstation).
std::optional<Program> power_program(std::string_view action);
// Locks the workstation now: LockWorkStation on Windows, the session manager's lock elsewhere. Throws
// std::runtime_error when the system refuses.
void lock_workstation();

}  // namespace velmora::platform
