#pragma once
#include <exception>
#include <string>

namespace velmora {

// The unqualified name of an exception's type ("std::filesystem::filesystem_error" -> "filesystem_error"),
// the "kind" that failure texts show before the message.
std::string exception_kind(const std::exception& error);
// The exception's message as the owner or the model should read it: Boost's system errors lose the
// source location they append ("bind: Address already in use [system:98 at /usr/include/...]").
std::string failure_message(const std::exception& error);
// "{kind}: {message}" of a caught exception; for anything that is not a std::exception "unknown: ".
std::string describe_failure(std::exception_ptr failure);

}  // namespace velmora
