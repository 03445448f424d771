#include "platform/tray_icon.hpp"

#include <stdexcept>

namespace velmora::platform {

std::unique_ptr<TrayIcon> show_tray_icon(TrayIconOptions) {
  throw std::runtime_error("значок в трее на этой платформе не поддерживается");
}

}  // namespace velmora::platform
