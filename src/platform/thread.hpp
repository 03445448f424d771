#pragma once
#include <string>

namespace velmora::platform {

// Names the calling thread, as debuggers and process viewers show it.
void set_current_thread_name(const std::string& name);

}  // namespace velmora::platform
