// The settings file with arbitrary content: loading it, reading the settings the program reads at start
// and in the clients' view, and loading again what the load wrote back.
#include <cstdlib>

#include "config/catalog.hpp"
#include "config/config.hpp"
#include "fuzz_support.hpp"
#include "util/files.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = fuzz::fresh_folder("settings") / "config.json";
  write_file_atomic(file, std::string(reinterpret_cast<const char*>(data), size));
  config::Config cfg(file);
  cfg.port();
  cfg.host();
  cfg.token();
  cfg.pc_name();
  cfg.open_window_on_start();
  // A loaded file's typed sections never throw: a run, a tool call and the access switch read them.
  cfg.agent();
  cfg.access();
  cfg.public_view();
  cfg.active_provider();
  // Whatever the file held, the settings in memory are what a second start reads.
  config::Config again(file);
  if (again.data() != cfg.data()) std::abort();
  return 0;
}
