#pragma once
// The system programs that the open and power tools start.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// Opens a document, a folder or a URL in its default program.
std::vector<std::string> opener_argv(const std::string& target);
// The last resort for a target that neither the opener nor a start as a program took: the desktop's
// opener started through the interpreter, detached from the caller.
std::vector<std::string> opener_fallback_argv(const std::string& target);

// The command of a power action: "lock", "sleep", "hibernate", "shutdown" and "restart" (both after
// five seconds of grace) or "logoff"; nullopt for any other.
std::optional<std::vector<std::string>> power_argv(std::string_view action);

}  // namespace velmora::platform
