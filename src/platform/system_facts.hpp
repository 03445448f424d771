#pragma once
// Facts about the running system that the agent tells the model.
#include <string>

namespace velmora::platform {

struct OsInfo {
  std::string name;     // "Windows", "Linux"
  std::string release;  // "10", "6.1.0-18-amd64"
  std::string version;  // the full version or build text
};

OsInfo os_info();

// The signed-in user's name from the system's own source, or empty text when it has none.
std::string user_name();

}  // namespace velmora::platform
