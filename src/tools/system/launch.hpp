#pragma once
// How the system tools start programs they do not wait for (open, power).
#include <functional>
#include <string>
#include <vector>

namespace velmora::tools::system {

// Starts argv without waiting and without reading its output. Throws platform::ProgramNotFound or
// platform::SpawnError.
void launch(const std::vector<std::string>& argv);

using Launcher = std::function<void(const std::vector<std::string>& argv)>;
// Replaces the real start (tests record the command lines instead); an empty function restores it.
void set_launcher(Launcher launcher);

}  // namespace velmora::tools::system
