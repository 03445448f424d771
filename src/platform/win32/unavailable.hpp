#pragma once
// The desktop facilities that this backend does not offer yet: each call throws, and the tools turn
// that into their error result.
#include <stdexcept>
#include <string>

namespace velmora::platform::win32 {

[[noreturn]] inline void desktop_unavailable(const std::string& facility) {
  throw std::runtime_error(facility + " is not available: this Windows build cannot reach the desktop yet");
}

}  // namespace velmora::platform::win32
