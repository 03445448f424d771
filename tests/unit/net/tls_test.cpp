/*
 * Checks which server certificates the HTTPS client accepts, directly and through a proxy tunnel.
 * Each test issues a certificate from a fresh authority, starts a loopback server with it and
 * fetches a URL. The fetch turns success and failure alike into one string, so a single comparison
 * covers the status, the body and the exact error text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "loopback_server.hpp"
#include "net/http_client.hpp"
#include "run_task.hpp"
#include "test_pki.hpp"
#include "tunnel_proxy.hpp"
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

class Tls : public ::testing::Test {
 protected:
  // TestPki creates the folder itself, so only the path is chosen here.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("velmora-tls-" + velmora::new_id(10));
    pki_ = std::make_unique<TestPki>(folder_, "velmora");
  }
  // TestPki frees its keys but leaves its files behind; deleting the folder is up to the fixture.
  void TearDown() override {
    pki_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Status and body of a GET, or the failure's text.
  static std::string fetch(const std::string& url, ClientOptions options) {
    // The coroutine reads url and options through this lambda's captures, so the lambda needs a
    // name that lives until run_task() returns. Calling a temporary would leave the captures
    // dangling.
    auto task = [&]() -> boost::asio::awaitable<std::string> {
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

  // Trusts this test's authority and sets empty proxy settings, so that the request goes straight
  // to the loopback server.
  ClientOptions trusting() const {
    ClientOptions options;
    options.ca_file = pki_->ca_file().string();
    options.proxy = ProxySettings{};
    return options;
  }

  std::filesystem::path folder_;
  std::unique_ptr<TestPki> pki_;
};

// Echoes the Host header, which shows the tests what name and port the client asked for.
Reply hello(const RecordedRequest& request) { return Reply::json(200, "hello " + request.header("host")); }

}  // namespace

TEST_F(Tls, TrustedCertificateWorksUntrustedIsRefused) {
  auto identity = pki_->issue("server", {"localhost"}, {"127.0.0.1"});
  LoopbackServer server(hello, &identity);

  EXPECT_EQ(fetch(server.url(), trusting()), "200 hello 127.0.0.1:" + std::to_string(server.port()));

  // The same server and certificate, but without the authority's file: only the missing trust can
  // make this fetch fail.
  ClientOptions system_store;
  system_store.proxy = ProxySettings{};
  EXPECT_EQ(fetch(server.url(), system_store),
            "failed: сертификат сервера 127.0.0.1 не принят: unable to get local issuer certificate");
  EXPECT_TRUE(server.requests().size() == 1);  // only the trusted exchange got as far as a request
}

// The authority is trusted in both fetches, so the name alone decides. The certificate holds one
// DNS name and no address, hence a different message for each way of connecting.
TEST_F(Tls, CertificateForAnotherNameIsRefused) {
  auto identity = pki_->issue("other", {"other.example.test"}, {});
  LoopbackServer server(hello, &identity);
  EXPECT_EQ(fetch(server.url(), trusting()), "failed: сертификат сервера 127.0.0.1 не принят: IP address mismatch");
  std::string by_name = "https://localhost:" + std::to_string(server.port());
  EXPECT_EQ(fetch(by_name, trusting()), "failed: сертификат сервера localhost не принят: hostname mismatch");
}

TEST_F(Tls, HttpsGoesThroughTheProxyTunnelWithTheRealHostName) {
  // The name resolves nowhere; only the proxy can reach it, and TLS checks it end to end.
  auto identity = pki_->issue("api", {"api.example.test"}, {});
  LoopbackServer server(hello, &identity);
  velmora::testing::TunnelProxy proxy(server.port());
  ClientOptions options = trusting();
  options.proxy = ProxySettings{"http://me:secret@" + proxy.url().substr(7), proxy.url(), "127.0.0.1"};

  // The Host header has no port, since 443 is the default for https.
  EXPECT_EQ(fetch("https://api.example.test/v1/models", options), "200 hello api.example.test");
  EXPECT_EQ(fetch("http://plain.example.test:8080/x?y=1", options), "200 proxied http://plain.example.test:8080/x?y=1");
  EXPECT_EQ(proxy.request_lines(), (std::vector<std::string>{"CONNECT api.example.test:443",
                                                             "GET http://plain.example.test:8080/x?y=1"}));
  // One entry for each request: the tunnel's carries the credentials, the plain request's is empty
  // because its proxy URL names no user.
  EXPECT_EQ(proxy.authorizations(), (std::vector<std::string>{"Basic bWU6c2VjcmV0", ""}));
}
