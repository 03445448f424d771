// The HTTPS client with no certificate file of its own trusts what the Windows user trusts: a test
// authority put into the current user's ROOT store, and taken out again, decides whether a loopback
// server's certificate is accepted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "loopback_server.hpp"
#include "net/http_client.hpp"
#include "run_task.hpp"
#include "test_pki.hpp"
#include "util/ids.hpp"

namespace http = boost::beast::http;
using velmora::net::ClientOptions;
using velmora::net::HttpClient;
using velmora::net::NetError;
using velmora::net::ProxySettings;
using velmora::testing::LoopbackServer;
using velmora::testing::RecordedRequest;
using velmora::testing::Reply;
using velmora::testing::TestPki;

namespace {

// Every authority this test makes carries this name, so that one left behind by an interrupted run is
// found and removed too.
constexpr const char* authority_name = "velmora-system-trust";
constexpr const wchar_t* authority_subject = L"velmora-system-trust test authority";

// The current user's ROOT store as `provider` opens it: the system store (what Windows trusts, the
// machine's roots included) or its registry part alone, where the user's own additions live. Wine
// forgets a removal made through the system store when it is closed; through the registry it stays.
class UserRootStore {
 public:
  explicit UserRootStore(LPCSTR provider = CERT_STORE_PROV_SYSTEM_W)
      : store_(CertOpenStore(provider, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT")) {
    if (!store_) throw std::runtime_error("cannot open the user's ROOT store: " + std::to_string(GetLastError()));
  }
  ~UserRootStore() { CertCloseStore(store_, 0); }
  UserRootStore(const UserRootStore&) = delete;
  UserRootStore& operator=(const UserRootStore&) = delete;

  void add(const std::vector<unsigned char>& der) {
    if (!CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      throw std::runtime_error("cannot add the test authority: " + std::to_string(GetLastError()));
  }

  // The certificates whose subject holds `subject`.
  int count(const wchar_t* subject) const {
    int found = 0;
    for (PCCERT_CONTEXT cert = nullptr;
         (cert = CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, subject, cert));)
      ++found;
    return found;
  }

  // Removes every certificate whose subject holds `subject`.
  void remove(const wchar_t* subject) {
    // Deleting frees the context, so each search starts over.
    while (PCCERT_CONTEXT found = CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                                              subject, nullptr)) {
      if (!CertDeleteCertificateFromStore(found))
        throw std::runtime_error("cannot remove the test authority: " + std::to_string(GetLastError()));
    }
  }

 private:
  HCERTSTORE store_;
};

void remove_test_authorities() { UserRootStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W).remove(authority_subject); }

// The test authority trusted by the user for as long as this lives; gone again afterwards, whatever
// happened meanwhile.
class TrustedByTheUser {
 public:
  explicit TrustedByTheUser(const std::vector<unsigned char>& der) { UserRootStore().add(der); }
  ~TrustedByTheUser() { remove_test_authorities(); }
  TrustedByTheUser(const TrustedByTheUser&) = delete;
  TrustedByTheUser& operator=(const TrustedByTheUser&) = delete;
};

std::vector<unsigned char> der_of(const std::filesystem::path& pem_file) {
  std::FILE* file = _wfopen(pem_file.c_str(), L"rb");
  if (!file) throw std::runtime_error("cannot open " + pem_file.string());
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!certificate) throw std::runtime_error("no certificate in " + pem_file.string());
  std::vector<unsigned char> der(static_cast<std::size_t>(i2d_X509(certificate, nullptr)));
  unsigned char* out = der.data();
  i2d_X509(certificate, &out);
  X509_free(certificate);
  return der;
}

// Status and body of a GET by a client set up as the program sets it up (no certificate file: the
// system's roots), or the failure's text.
std::string fetch(const std::string& url) {
  auto task = [&]() -> boost::asio::awaitable<std::string> {
    ClientOptions options;
    options.proxy = ProxySettings{};  // straight to the loopback server, whatever the environment says
    HttpClient client(options);
    try {
      velmora::net::Request request{http::verb::get, url, {}, {}};
      auto response = co_await client.send(std::move(request));
      co_return std::to_string(response.status()) + " " + co_await response.read_all();
    } catch (const NetError& e) {
      co_return std::string("failed: ") + e.what();
    }
  };
  return velmora::testing::run_task(task());
}

class SystemTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    remove_test_authorities();  // left by a run that was killed midway
    folder_ = std::filesystem::temp_directory_path() / ("velmora-trust-" + velmora::new_id(10));
    pki_ = std::make_unique<TestPki>(folder_, authority_name);
  }
  void TearDown() override {
    pki_.reset();
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
  std::unique_ptr<TestPki> pki_;
};

}  // namespace

TEST_F(SystemTrust, AuthorityInTheUsersRootStoreIsTrustedAndNoLongerOnceRemoved) {
  auto identity = pki_->issue("server", {"localhost"}, {"127.0.0.1"});
  LoopbackServer server([](const RecordedRequest&) { return Reply::json(200, "hello"); }, &identity);
  const std::string refused = "failed: сертификат сервера 127.0.0.1 не принят: unable to get local issuer certificate";

  EXPECT_EQ(fetch(server.url()), refused);
  {
    TrustedByTheUser trusted(der_of(pki_->ca_file()));
    ASSERT_EQ(UserRootStore().count(authority_subject), 1);
    EXPECT_EQ(fetch(server.url()), "200 hello");
  }
  EXPECT_EQ(UserRootStore().count(authority_subject), 0);  // the store is as it was
  EXPECT_EQ(fetch(server.url()), refused);
  EXPECT_EQ(server.requests().size(), 1u);  // only the trusted exchange got as far as a request
}
