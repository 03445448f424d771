// The accessibility tree on x11 would come from AT-SPI; until that backend exists the facility
// reports itself as unavailable, which the tools turn into their error results.
#include "platform/accessibility.hpp"

#include <stdexcept>

namespace velmora::platform {

std::unique_ptr<UiElement> window_element(std::uint64_t) {
  throw std::runtime_error("the accessibility tree is not available on this desktop");
}

}  // namespace velmora::platform
