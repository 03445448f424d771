#pragma once

namespace velmora {

// A second start hands over to the running instance: when its status endpoint answers at all within
// three seconds, the web client of that instance is opened in the default browser.
void hand_off_to_running_instance();

}  // namespace velmora
