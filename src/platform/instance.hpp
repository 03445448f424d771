#pragma once
#include <filesystem>

namespace velmora::platform {

// Claims this user's single-instance lock for the life of the process. True when this process is the
// user's first instance; a failure to make the lock also counts as first. The lock is the user's own:
// another user of the machine can neither take it first nor see it. On x11 it is a lock on a file in
// $XDG_RUNTIME_DIR when that is a folder of this user's alone, else in `private_folder` (the data
// folder, mode 0700); on Windows a mutex in the sign-in session's namespace, named with the user's SID
// and open to that user alone. The environment variable VELMORA_INSTANCE gives a separate lock of that
// name, for tests and development beside a running copy.
bool claim_single_instance(const std::filesystem::path& private_folder);

}  // namespace velmora::platform
