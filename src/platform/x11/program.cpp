#include "platform/program.hpp"

namespace velmora::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_console() {}  // terminals here take UTF-8 as it is

void on_end_request(std::function<void()>) {}  // SIGINT and SIGTERM, handled by the program, cover it

}  // namespace velmora::platform
