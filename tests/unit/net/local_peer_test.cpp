#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <string>

#include "platform/local_peer.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using velmora::platform::peer_is_same_user;

namespace {

struct PeerCase {
  std::string listen;   // the listener's address
  std::string connect;  // the address the client connects to
};

class LocalPeer : public ::testing::TestWithParam<PeerCase> {};

// Both ends of a connection of this process are this user's, from either side, whichever table the
// system lists each end in (a dual-stack listener lists an IPv4 client as an IPv4-mapped address).
TEST_P(LocalPeer, BothEndsOfOurOwnConnectionAreOurs) {
  asio::io_context io;
  const tcp::endpoint listen{asio::ip::make_address(GetParam().listen), 0};
  tcp::acceptor acceptor(io, listen.protocol());
  if (listen.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false));
  acceptor.bind(listen);
  acceptor.listen();
  tcp::socket client(io);
  client.connect({asio::ip::make_address(GetParam().connect), acceptor.local_endpoint().port()});
  tcp::socket served = acceptor.accept();
  EXPECT_TRUE(peer_is_same_user(client.local_endpoint(), client.remote_endpoint()));
  EXPECT_TRUE(peer_is_same_user(served.local_endpoint(), served.remote_endpoint()));
}

INSTANTIATE_TEST_SUITE_P(Addresses, LocalPeer,
                         ::testing::Values(PeerCase{"127.0.0.1", "127.0.0.1"}, PeerCase{"::1", "::1"},
                                           PeerCase{"::", "127.0.0.1"}));

// Without such a connection on this machine nobody vouches for the peer.
TEST(LocalPeerUnknown, NoConnectionIsNobodys) {
  const auto loopback = asio::ip::make_address("127.0.0.1");
  EXPECT_FALSE(peer_is_same_user({loopback, 1}, {loopback, 2}));
  EXPECT_FALSE(peer_is_same_user({asio::ip::make_address("127.0.0.1"), 40000},
                                 {asio::ip::make_address("192.0.2.1"), 80}));
}

}  // namespace
