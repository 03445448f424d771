#pragma once

namespace velmora::tools {

// Registers read_file, write_file, list_dir and search_files, in this order.
void register_file_tools();

}  // namespace velmora::tools
