#pragma once
// UI Automation's control type ids and the names the element tools compare against.
#include <string>

namespace velmora::platform::win32 {

// The programmatic name of a control type id without its "ControlType" suffix ("Button", "Edit"...);
// empty for an id this table does not know (a type newer than the table).
std::string control_type_name(long id);

}  // namespace velmora::platform::win32
