#pragma once

namespace velmora {

// A second start hands over to the running instance: when its status endpoint answers at all within
// three seconds, the web client of that instance is opened in the default browser. The token goes only
// to a listener of this same user: when another user's program holds the port, nothing is sent, the
// refusal is logged and said on the error stream, and the result is 1. Otherwise the result is 0,
// every other failure being silent.
int hand_off_to_running_instance();

}  // namespace velmora
