#pragma once
// The command texts that need the user's approval.
#include <array>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace velmora::tools::shell {

struct DangerousPattern {
  std::string_view expression;  // searched case-insensitively, Unicode \b and \s
  std::string_view reason;      // follows "Команда затрагивает: "
};

extern const std::array<DangerousPattern, 13> DANGEROUS;

// "Команда затрагивает: {reason}" of the first entry of DANGEROUS found in the call's "command"
// (missing: empty text; not text: its text form), or empty text.
std::string assess_command(const Json& args);

}  // namespace velmora::tools::shell
