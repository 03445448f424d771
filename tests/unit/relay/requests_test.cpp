// What the relay reads from a request and from a PC: the token bound to the PC a request names, and
// the content types a PC's answer may go out with.
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>

#include "relay/pc_messages.hpp"
#include "relay/requests.hpp"

namespace velmora::relay {
namespace {

namespace http = boost::beast::http;

http::request<http::empty_body> request(std::string target, std::string cookie, std::string origin = "") {
  http::request<http::empty_body> made{http::verb::get, target, 11};
  made.set(http::field::host, "relay.example");
  if (!cookie.empty()) made.set(http::field::cookie, cookie);
  if (!origin.empty()) made.set(http::field::origin, origin);
  return made;
}

TEST(RelayRequests, ATokenIsTakenOnlyForThePcTheRequestNames) {
  struct Case {
    std::string target, cookie, origin, pc, token;
  } cases[] = {
      {"/api/image/a/b?pc=home-pc", "x=1; velmora_token_home-pc=s%2B1", "", "home-pc", "s+1"},
      // Another PC's cookie, and the old one named for no PC, go nowhere.
      {"/api/image/a/b?pc=evil-pc", "velmora_token_home-pc=secret; velmora_token=secret", "", "evil-pc", ""},
      {"/phone?id=home-pc", "velmora_token=secret", "", "home-pc", ""},
      {"/phone?id=pc%201", "velmora_token_pc%201=t", "https://relay.example", "pc 1", "t"},
      // Older phones' query token, which also stands when a page of another site brings the cookie.
      {"/phone?id=home-pc&token=q", "", "", "home-pc", "q"},
      {"/api/status?pc=home-pc", "velmora_token_home-pc=secret", "https://evil.example", "home-pc", ""},
      {"/api/status?pc=a&pc=home-pc", "velmora_token_home-pc=t", "", "home-pc", "t"},
  };
  for (const Case& c : cases) {
    auto asked = read_request(request(c.target, c.cookie, c.origin));
    ASSERT_TRUE(asked) << c.target;
    EXPECT_EQ(asked->pc, c.pc) << c.target;
    EXPECT_EQ(asked->token, c.token) << c.target << " " << c.cookie;
  }
  EXPECT_FALSE(read_request(request("http://relay.example/api/status?pc=a", "")));
}

TEST(RelayRequests, TheCookieNameIsTheWebClients) {
  // web/src/lib/chat-images.test.ts expects the same name of the same id.
  EXPECT_EQ(token_cookie_name("pc 1/ä!(x)*'~._"), "velmora_token_pc%201%2F%C3%A4%21%28x%29%2A%27~._");
}

TEST(RelayRequests, AnAnswerKeepsOnlyATypeThatCannotRunAsAPage) {
  const std::pair<std::string, std::string> kept[] = {
      {"image/png", "image/png"}, {"image/jpeg", "image/jpeg"}, {"Image/GIF", "Image/GIF"},
      {"image/webp", "image/webp"}, {"application/json", "application/json"},
      {"text/plain; charset=utf-8", "text/plain; charset=utf-8"}};
  for (const auto& [type, sent] : kept) {
    ForwardedType forwarded = forwarded_type(type);
    EXPECT_EQ(forwarded.content_type, sent);
    EXPECT_FALSE(forwarded.attachment) << type;
  }
  for (const char* type : {"text/html", "text/html; charset=utf-8", "image/svg+xml", "application/xhtml+xml",
                           "text/javascript", "application/octet-stream", "image/pngx", "text/plain2"}) {
    ForwardedType forwarded = forwarded_type(type);
    EXPECT_EQ(forwarded.content_type, "application/octet-stream") << type;
    EXPECT_TRUE(forwarded.attachment) << type;
  }
}

TEST(RelayRequests, APcMessageIsAVerifierOrADeclineOrNothing) {
  const std::string digits(64, 'a');
  auto verifier = read_pc_message(R"({"type":"verifier","hmac":")" + digits + "\"}");
  ASSERT_TRUE(verifier);
  EXPECT_EQ(verifier->kind, PcMessage::Kind::verifier);
  EXPECT_EQ(verifier->value, digits);
  auto busy = read_pc_message(R"({"type":"busy","conn":"c1"})");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->kind, PcMessage::Kind::busy);
  EXPECT_EQ(busy->value, "c1");
  const std::vector<std::string> ignored = {R"({"type":"verifier","hmac":"abc"})",
                                            R"({"type":"verifier","hmac":")" + std::string(64, 'A') + "\"}",
                                            R"({"type":"busy","conn":""})", R"({"type":"busy"})", "[]", "not json", ""};
  for (const std::string& text : ignored)
    EXPECT_FALSE(read_pc_message(text)) << text;
}

}  // namespace
}  // namespace velmora::relay
