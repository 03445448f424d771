#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "config/paths.hpp"
#include "platform/instance.hpp"
#include "runtime/runtime.hpp"
#include "util/log.hpp"
#include "velmora/app.hpp"
#include "velmora/cli.hpp"
#include "velmora/handoff.hpp"

int main(int argc, char** argv) {
  using namespace velmora;
  ParsedCommandLine parsed = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.flags) {
    std::cout << parsed.out;
    std::cerr << parsed.err;
    return parsed.exit_status;
  }
  try {
    config::prepare_data_folder();
    auto log_path = setup_logging(config::LOG_DIR());
    log::info("velmora.main", std::string(APP_NAME) + " " + VERSION + " starting, log " + log_path.string());
    if (!platform::claim_single_instance()) {
      hand_off_to_running_instance();
      return 0;
    }
    App app(*parsed.flags);
    app.run();
  } catch (const std::filesystem::filesystem_error& e) {
    // The application data folder cannot be written: nothing can be kept, so say so and end.
    std::cerr << APP_NAME << ": папка данных недоступна (" << config::APP_DIR().string() << "): " << e.what()
              << "\n";
    return 1;
  }
  return 0;
}
