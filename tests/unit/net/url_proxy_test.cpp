#include <gtest/gtest.h>

#include "net/proxy.hpp"
#include "net/url.hpp"

using velmora::net::ProxySettings;
using velmora::net::Url;

TEST(Url, ParsesTheParts) {
  Url url = Url::parse("HTTPS://API.OpenAI.com/v1/chat/completions?x=1");
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.host, "api.openai.com");
  EXPECT_EQ(url.port, 443);
  EXPECT_EQ(url.target, "/v1/chat/completions?x=1");
  EXPECT_EQ(url.host_header(), "api.openai.com");

  Url local = Url::parse("http://[::1]:8080");
  EXPECT_EQ(local.host, "::1");
  EXPECT_EQ(local.target, "/");
  EXPECT_EQ(local.authority(), "[::1]:8080");
  EXPECT_EQ(local.host_header(), "[::1]:8080");
  EXPECT_TRUE(local.host_is_ip());

  Url proxy = Url::parse("http://me:p%40ss@proxy.lan:3128");
  EXPECT_EQ(proxy.user, "me");
  EXPECT_EQ(proxy.password, "p@ss");
  EXPECT_EQ(proxy.port, 3128);
}

TEST(Url, RefusesWhatItCannotConnectTo) {
  for (const char* text : {"ftp://host/file", "api.openai.com/v1", "http://", "https://host:0/", ""})
    EXPECT_THROW(Url::parse(text), std::invalid_argument) << text;
}

TEST(Url, ResolvesRedirectTargets) {
  Url base = Url::parse("https://github.com/a/b/latest/download/x.exe");
  EXPECT_EQ(velmora::net::resolve(base, "/c/d?e=1").href, "https://github.com/c/d?e=1");
  EXPECT_EQ(velmora::net::resolve(base, "y.exe").target, "/a/b/latest/download/y.exe");
  EXPECT_EQ(velmora::net::resolve(base, "https://objects.example.net/f#frag").href, "https://objects.example.net/f");
}

TEST(NoProxy, MatchesNamesAddressesNetworksAndPorts) {
  struct Case {
    const char* no_proxy;
    const char* url;
    bool exempt;
  };
  const Case cases[] = {
      {"*", "https://api.openai.com", true},
      {"openai.com", "https://api.openai.com", true},
      {".openai.com", "https://api.openai.com", true},
      {"*.openai.com", "https://openai.com", true},
      {"openai.com", "https://notopenai.com", false},
      {" example.org , OpenAI.com ", "https://api.openai.com", true},
      {"api.openai.com:8443", "https://api.openai.com", false},
      {"api.openai.com:443", "https://api.openai.com", true},
      {"10.0.0.0/8", "http://10.1.2.3:11434", true},
      {"10.0.0.0/8", "http://11.1.2.3", false},
      {"192.168.1.5", "http://192.168.1.5:1234", true},
      {"[fd00::1]:80", "http://[fd00::1]", true},
      {"fd00::/8", "http://[fd12::5]", true},
      {"", "https://api.openai.com", false},
      {",,", "https://api.openai.com", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velmora::net::no_proxy_matches(c.no_proxy, Url::parse(c.url)), c.exempt) << c.no_proxy << " " << c.url;
}

TEST(ProxySettings, ChoosesByScheme) {
  ProxySettings settings{"proxy.lan:3128", "http://plain.lan:8080", "internal.lan"};
  EXPECT_EQ(settings.for_target(Url::parse("https://api.anthropic.com"))->authority(), "proxy.lan:3128");
  EXPECT_EQ(settings.for_target(Url::parse("http://example.com"))->authority(), "plain.lan:8080");
  EXPECT_FALSE(settings.for_target(Url::parse("https://git.internal.lan")));
  // Local model servers are reached directly.
  EXPECT_FALSE(settings.for_target(Url::parse("http://127.0.0.1:11434/v1")));
  EXPECT_FALSE(settings.for_target(Url::parse("http://localhost:1234/v1")));
  EXPECT_FALSE(settings.for_target(Url::parse("http://[::1]:1234/v1")));
  EXPECT_FALSE(ProxySettings{}.for_target(Url::parse("https://api.anthropic.com")));
  ProxySettings secure_proxy{"https://proxy.lan", "", ""};
  EXPECT_THROW(secure_proxy.for_target(Url::parse("https://x.com")), std::invalid_argument);
}

TEST(ProxySettings, RefusalShowsNoPassword) {
  ProxySettings with_password{"https://user:hunter2@proxy.lan:3128", "", ""};
  try {
    with_password.for_target(Url::parse("https://x.com"));
    FAIL() << "an https:// proxy was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("proxy.lan:3128"), std::string::npos) << e.what();
  }
}
