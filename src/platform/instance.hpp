#pragma once

namespace velmora::platform {

// Claims the machine-wide single-instance lock for the life of the process. True when this process
// is the first instance; a failure to create the lock also counts as first. The environment variable
// VELMORA_INSTANCE gives a separate lock of that name, for tests and development beside a running copy.
bool claim_single_instance();

}  // namespace velmora::platform
