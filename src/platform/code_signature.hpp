#pragma once
// Checking who signed a program file before it is run (Authenticode).
#include <filesystem>
#include <string>

namespace velmora::platform {

// Returns when the file at `path` carries a code signature that the system accepts and whose signer's
// name is exactly `signer`. Otherwise throws std::runtime_error with a text for the user naming the
// reason: the system's refusal (with its code), or the name that signed the file instead. Where the
// platform has no such signatures it always throws, so that an unchecked download never runs.
void verify_code_signature(const std::filesystem::path& path, const std::string& signer);

}  // namespace velmora::platform
