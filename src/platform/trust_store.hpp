#pragma once
// The certificates this system trusts, for verifying the servers the program talks to over TLS.
#include <openssl/x509.h>

namespace velmora::platform {

// Adds the system's trusted root certificates to `store`. False when none could be loaded.
bool add_system_roots(X509_STORE* store);

}  // namespace velmora::platform
