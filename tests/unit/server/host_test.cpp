/*
 * Runs host_is_this_machine over two lists of Host values, against one local address and three
 * names, and expects the first list to pass and the second to fail.
 */
#include <gtest/gtest.h>

#include "server/auth.hpp"

namespace velmora::server {
namespace {

// A Host header passes only when it names this machine, with or without a port.
TEST(HostIsThisMachine, Table) {
  const auto local = boost::asio::ip::make_address("192.168.1.20");
  const std::vector<std::string> names = {"desk", "desk.local", "quiet-river-42.tunnels.test"};
  for (const char* host : {"127.0.0.1", "127.0.0.1:8765", "127.9.8.7", "localhost", "LocalHost:80", "localhost.",
                           "[::1]", "[::1]:8765", "192.168.1.20", "192.168.1.20:8765", "desk", "DESK.local:8765",
                           "quiet-river-42.tunnels.test"})
    EXPECT_TRUE(host_is_this_machine(host, local, names)) << host;
  // Near misses. "127.0.0.1.evil.example" starts like a loopback address and "sub.localhost" ends
  // like a local name, so matching a part would let them in. "::1" lacks its brackets, "[::1" the
  // closing one, and "80x" is no port number.
  for (const char* host : {"", "evil.example", "evil.example:8765", "127.0.0.1.evil.example", "localhost.evil.example",
                           "sub.localhost", "192.168.1.21", "10.0.0.1:8765", "[::2]", "::1", "[::1", "[::1]x",
                           "127.0.0.1:80x", "desk.evil", "other.tunnels.test", "0.0.0.0", "[::ffff:192.168.1.21]"})
    EXPECT_FALSE(host_is_this_machine(host, local, names)) << host;
}

}  // namespace
}  // namespace velmora::server
