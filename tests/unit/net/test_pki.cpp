/*
 * Makes a certificate authority and server certificates with OpenSSL and writes them as PEM files
 * for the tests. The constructor creates the self-signed authority and keeps its key in memory;
 * issue() then signs each server certificate with that key. Both build a certificate in the same
 * order: names and dates, then extensions, then the signature, which covers all that came before
 * it. A failed check throws std::runtime_error.
 */
#include "test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace velmora::testing {

// Both are owned by TestPki and freed in its destructor.
struct TestPki::Keys {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
};

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

// The issuer is needed for values derived from it, such as the authority key identifier; for the
// authority itself, issuer and certificate are the same. X509_add_ext stores a copy, so the
// extension is freed here.
void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Returns an unsigned certificate that the caller must free. Without an issuer it names itself as
// issuer, as a root does.
X509* make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, long serial) {
  X509* certificate = X509_new();
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  // Valid from an hour ago, which tolerates small clock differences, until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
  return certificate;
}

// Writes the certificate if there is one, otherwise the private key, unencrypted. The file is
// closed before the result is checked, so a failed write does not leave it open.
void write_pem(const std::filesystem::path& path, X509* certificate, EVP_PKEY* key) {
  FILE* file = std::fopen(path.string().c_str(), "w");
  check(file != nullptr, "open file");
  bool ok = certificate ? PEM_write_X509(file, certificate) == 1
                        : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(file);
  check(ok, "write PEM");
}

}  // namespace

TestPki::TestPki(std::filesystem::path folder, std::string name)
    : folder_(std::move(folder)), ca_file_(folder_ / (name + "-ca.pem")), keys_(new Keys) {
  std::filesystem::create_directories(folder_);
  keys_->key = EVP_EC_gen("P-256");
  check(keys_->key != nullptr, "key");
  keys_->certificate = make_certificate(keys_->key, name + " test authority", nullptr, 1);
  // Verifiers accept a certificate as an issuer only if it is marked as a CA and its key usage
  // allows signing certificates.
  add_extension(keys_->certificate, keys_->certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(keys_->certificate, keys_->certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue() depends on this one: "keyid:always" copies the identifier from the authority's
  // certificate.
  add_extension(keys_->certificate, keys_->certificate, NID_subject_key_identifier, "hash");
  check(X509_sign(keys_->certificate, keys_->key, EVP_sha256()) > 0, "sign authority");
  write_pem(ca_file_, keys_->certificate, nullptr);
}

TestPki::~TestPki() {
  X509_free(keys_->certificate);
  EVP_PKEY_free(keys_->key);
  delete keys_;
}

// Needs at least one DNS name or IP address. The files are named after file_stem, so a second call
// with the same stem overwrites the first pair.
TlsIdentity TestPki::issue(const std::string& file_stem, const std::vector<std::string>& dns_names,
                           const std::vector<std::string>& ip_addresses) {
  // Shared by all authorities in the process; the first certificate issued gets 101, while an
  // authority itself has serial 1.
  static long serial = 100;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  std::string common_name = dns_names.empty() ? ip_addresses.front() : dns_names.front();
  X509* certificate = make_certificate(key, common_name, keys_->certificate, ++serial);
  std::string alt_names;
  for (const auto& dns : dns_names) alt_names += (alt_names.empty() ? "" : ",") + ("DNS:" + dns);
  for (const auto& ip : ip_addresses) alt_names += (alt_names.empty() ? "" : ",") + ("IP:" + ip);
  add_extension(certificate, keys_->certificate, NID_subject_alt_name, alt_names);
  add_extension(certificate, keys_->certificate, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate, keys_->certificate, NID_ext_key_usage, "serverAuth");
  add_extension(certificate, keys_->certificate, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(certificate, keys_->key, EVP_sha256()) > 0, "sign server");
  TlsIdentity identity{folder_ / (file_stem + ".pem"), folder_ / (file_stem + "-key.pem")};
  write_pem(identity.certificate, certificate, nullptr);
  write_pem(identity.key, nullptr, key);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return identity;
}

}  // namespace velmora::testing
