#include "platform/code_signature.hpp"

#include <stdexcept>

namespace velmora::platform {

// Authenticode belongs to Windows: nothing here can vouch for a downloaded Windows program.
void verify_code_signature(const std::filesystem::path&, const std::string&) {
  throw std::runtime_error("подпись Authenticode на этой платформе проверить нельзя");
}

}  // namespace velmora::platform
