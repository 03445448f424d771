#pragma once
// How the system tools carry out what they ask of the system (open, power): one place, so that tests
// record the commands instead of running them.
#include <functional>

#include "platform/commands.hpp"

namespace velmora::tools::system {

// Starts a program without waiting (throws platform::ProgramNotFound or platform::SpawnError), asks the
// shell for its default action (false when the shell reports a failure) or locks the workstation
// (throws std::runtime_error when refused). True when done.
bool carry_out(const platform::SystemCommand& command);

using Launcher = std::function<bool(const platform::SystemCommand& command)>;
// Replaces carry_out's real work (tests record the commands instead); an empty function restores it.
void set_launcher(Launcher launcher);

}  // namespace velmora::tools::system
