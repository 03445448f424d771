#pragma once
// Protection of secrets at rest, bound to the signed-in user of this machine.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// The marker that this platform's protected values carry in files, e.g. "dpapi:".
std::string_view secret_prefix();
// Encrypts `plain`; the blob opens only for the same user on the same machine. nullopt on failure.
std::optional<std::string> seal_secret(std::string_view plain);
// Decrypts a blob made by seal_secret; nullopt when it cannot be opened (other user, damage).
std::optional<std::string> open_secret(std::string_view blob);
// The file that holds the sealing key, where the key is a file of ours (x11); nullopt where the system
// keeps it (DPAPI).
std::optional<std::filesystem::path> secret_key_file();

}  // namespace velmora::platform
