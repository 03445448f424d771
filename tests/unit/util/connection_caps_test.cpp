// The caps on open connections: in all, per address, and the larger share of loopback.
#include "util/connection_caps.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

namespace ip = boost::asio::ip;

// Each case fills a fresh ConnectionCaps with the `open` connections, which must all be admitted,
// and then tries one more.
TEST(ConnectionCapsTest, EachAddressAndTheWholeHaveTheirCap) {
  struct Case {
    const char* name;
    std::vector<const char*> open;  // connections admitted before the one tried
    const char* tried;
    bool admitted;
  };
  // IPv4 written as IPv6 counts as the same address, and IPv6 addresses count together by their
  // /64. The last case uses five different addresses, one connection each, so that only the total
  // of 5 can refuse the sixth.
  const std::vector<Case> cases = {
      {"a second from one address", {"192.168.1.5"}, "192.168.1.5", true},
      {"a third from one address", {"192.168.1.5", "192.168.1.5"}, "192.168.1.5", false},
      {"another address meanwhile", {"192.168.1.5", "192.168.1.5"}, "192.168.1.6", true},
      {"the same address through IPv6", {"192.168.1.5", "192.168.1.5"}, "::ffff:192.168.1.5", false},
      {"another address of the same /64", {"2001:db8:1:2::5", "2001:db8:1:2:aaaa::9"}, "2001:db8:1:2:ffff::1", false},
      {"another /64", {"2001:db8:1:2::5", "2001:db8:1:2::6"}, "2001:db8:1:3::5", true},
      {"IPv6 loopback", {"::1", "::1", "::1"}, "::1", true},
      {"loopback past the per-address cap", {"127.0.0.1", "127.0.0.1", "127.0.0.1"}, "127.0.0.1", true},
      {"loopback at its own cap", {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"}, "127.0.0.1", false},
      {"anyone at the total", {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}, "10.0.0.6", false},
  };
  for (const Case& c : cases) {
    ConnectionCaps caps({.total = 5, .per_address = 2, .per_loopback = 4});
    // A ticket holds its place as long as it lives, so they are kept here until the last
    // connection has been tried.
    std::vector<ConnectionCaps::Ticket> held;
    for (const char* address : c.open) {
      auto ticket = caps.admit(ip::make_address(address));
      ASSERT_TRUE(ticket) << c.name;
      held.push_back(std::move(*ticket));
    }
    EXPECT_EQ(caps.admit(ip::make_address(c.tried)).has_value(), c.admitted) << c.name;
  }
}

// With a cap of 1, the second connection is refused while the first ticket lives.
TEST(ConnectionCapsTest, AClosedConnectionGivesItsPlaceBack) {
  ConnectionCaps caps({.total = 5, .per_address = 1, .per_loopback = 1});
  {
    auto first = caps.admit(ip::make_address("192.168.1.5"));
    ASSERT_TRUE(first);
    EXPECT_FALSE(caps.admit(ip::make_address("192.168.1.5")));
    // Still 1: a refused connection takes no place.
    EXPECT_EQ(caps.open(), 1u);
  }
  // The end of the block destroyed the ticket, and nothing else had to be called.
  EXPECT_EQ(caps.open(), 0u);
  EXPECT_TRUE(caps.admit(ip::make_address("192.168.1.5")));
}

}  // namespace
}  // namespace velmora
