#include "platform/trust_store.hpp"

namespace velmora::platform {

// OpenSSL's own default locations are the system's store here (/etc/ssl/certs, SSL_CERT_FILE/DIR).
bool add_system_roots(X509_STORE* store) { return X509_STORE_set_default_paths(store) == 1; }

}  // namespace velmora::platform
