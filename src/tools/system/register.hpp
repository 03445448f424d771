#pragma once

namespace velmora::tools {

// Registers open, list_processes, kill_process, system_info, power, volume, media, notify, in this order.
void register_system_tools();

}  // namespace velmora::tools
