#include "platform/program_window.hpp"

namespace velmora::platform {

// No embedded browser on this desktop yet: the shell opens the web client in the default browser.
std::unique_ptr<ProgramWindow> ProgramWindow::make(ProgramWindowOptions) {
  throw ProgramWindowError("встроенное окно на этой платформе не поддерживается");
}

}  // namespace velmora::platform
