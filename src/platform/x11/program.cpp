#include "platform/program.hpp"

#include <malloc.h>

namespace velmora::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_console() {}  // terminals here take UTF-8 as it is

// A fixed threshold: blocks of 256 KiB and more are mapped apart and unmapped when freed. The pictures
// made at every frame come from the image pool, which keeps them warm.
void return_freed_memory() { ::mallopt(M_MMAP_THRESHOLD, 256 * 1024); }

void release_free_memory() { ::malloc_trim(0); }

void on_end_request(std::function<void()>) {}  // SIGINT and SIGTERM, handled by the program, cover it

}  // namespace velmora::platform
