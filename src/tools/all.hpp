#pragma once

namespace velmora::tools {

// Fills the registry with every tool module's tools, in the order the models see them.
// Called once at start-up, before the server thread starts.
void register_all();

}  // namespace velmora::tools
