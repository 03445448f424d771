#pragma once

namespace velmora {

// A second start hands over to the running instance: it asks it for its window (POST /api/window),
// which that instance shows again, out of the tray or the minimised state, or, without a window, answers
// by opening its web client in the default browser. An instance that answers within three seconds
// without knowing the request gets its web client opened from here. The token goes only
// to a listener of this same user: when another user's program holds the port, nothing is sent, the
// refusal is logged and said on the error stream, and the result is 1. Otherwise the result is 0,
// every other failure being silent.
int hand_off_to_running_instance();

}  // namespace velmora
