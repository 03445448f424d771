#include "platform/trust_store.hpp"

#include <windows.h>
#include <wincrypt.h>

namespace velmora::platform {

// OpenSSL knows nothing of Windows' certificate stores: the user's trusted roots ("ROOT", which also
// shows the machine's) are copied into OpenSSL's store one by one.
bool add_system_roots(X509_STORE* store) {
  HCERTSTORE system = ::CertOpenSystemStoreW(0, L"ROOT");
  if (!system) return false;
  int added = 0;
  for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(system, nullptr); cert;
       cert = ::CertEnumCertificatesInStore(system, cert)) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (!x509) continue;
    if (X509_STORE_add_cert(store, x509) == 1) ++added;
    X509_free(x509);
  }
  ::CertCloseStore(system, 0);
  return added > 0;
}

}  // namespace velmora::platform
