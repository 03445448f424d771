// Command texts as a model may write them, through the command assessment in each interpreter's
// reading: any bytes read as something, in bounded time, without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/shell/dangerous.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::tools::shell;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const Dialect each[][1] = {{Dialect::posix}, {Dialect::powershell}, {Dialect::cmd}};
  for (const auto& own : each) (void)assess_command_text(text, own);
  return 0;
}
