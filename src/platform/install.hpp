#pragma once
// The program's links with the desktop: its own path, starting at sign-in, and the firewall rule.
#include <filesystem>
#include <optional>

namespace velmora::platform {

// The running program's own file, absolute.
std::filesystem::path executable_path();

// The tray menu's words for starting at sign-in, naming the system as its users know it.
const char* autostart_label();
// Whether the program starts with the user's session, and switching it. Both throw std::runtime_error
// with a text for the user when the setting cannot be read or changed (a missing entry is "off").
bool autostart_enabled();
void set_autostart(bool enabled);

// Whether the inbound firewall rule "Velmora AI" exists; nullopt where no firewall can be asked.
std::optional<bool> firewall_rule_exists();
// Adds the rule for `port`, asking for administrator rights when needed; true when the rule was added
// or now exists, false when the user declines or netsh fails. Blocks: with the rights up to 20 s, and
// throws std::runtime_error when netsh cannot be started or runs longer; after the prompt, 10 s of
// waits and up to 21 rule queries.
bool allow_firewall(int port);

}  // namespace velmora::platform
