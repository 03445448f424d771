#pragma once
// Where the tests find their child program, built beside them.
#include <string>

#include "platform/install.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform::testing {

inline std::string helper_program() {
  return path_text(executable_path().parent_path() / L"win32_test_helper.exe");
}

}  // namespace velmora::platform::testing
