#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "config/paths.hpp"
#include "platform/instance.hpp"
#include "platform/program.hpp"
#include "runtime/runtime.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "velmora/app.hpp"
#include "velmora/cli.hpp"
#include "velmora/handoff.hpp"
#include "velmora/mcp_bridge.hpp"

int main(int argc, char** argv) {
  using namespace velmora;
  platform::prepare_console();
  platform::return_freed_memory();
  ParsedCommandLine parsed = parse_command_line(platform::program_arguments(argc, argv));
  if (!parsed.flags) {
    std::cout << parsed.out;
    std::cerr << parsed.err;
    return parsed.exit_status;
  }
  // A client of the running program: no data folder, log, lock, window or tray of its own.
  if (parsed.flags->mcp) return run_mcp_bridge();
  try {
    config::prepare_data_folder();
    auto log_path = setup_logging(config::LOG_DIR());
    log::info("velmora.main", std::string(APP_NAME) + " " + VERSION + " starting, log " + path_text(log_path));
    if (!platform::claim_single_instance(config::APP_DIR())) return hand_off_to_running_instance();
    App app(*parsed.flags);
    app.run();
  } catch (const std::filesystem::filesystem_error& e) {
    // The application data folder cannot be written: nothing can be kept, so say so and end.
    std::cerr << APP_NAME << ": папка данных недоступна (" << path_text(config::APP_DIR()) << "): " << e.what()
              << "\n";
    return 1;
  }
  return 0;
}
