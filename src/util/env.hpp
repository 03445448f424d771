#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The value of an environment variable; nullopt when unset.
std::optional<std::string> get_env(const std::string& name);
// A variable that is set and not empty, else nullopt.
std::optional<std::string> get_env_nonempty(const std::string& name);

// Replaces %NAME%, $NAME and ${NAME} by the variables' values; references to unset variables
// stay as written. Names are letters, digits and "_" ("%" references may hold any character but "%").
std::string expand_vars(std::string_view text);

}  // namespace velmora
