#pragma once

namespace velmora::platform {

// Claims the machine-wide single-instance lock for the life of the process. True when this process
// is the first instance; a failure to create the lock also counts as first.
bool claim_single_instance();

}  // namespace velmora::platform
