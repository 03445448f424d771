#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <ostream>
#include <string>
#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/local_peer.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using velmora::platform::peer_is_same_user;

namespace {

struct PeerCase {
  std::string name;
  std::string listen;   // the listener's address
  std::string connect;  // the address the client connects to
};

class LocalPeer : public ::testing::TestWithParam<PeerCase> {};

void PrintTo(const PeerCase& peer, std::ostream* out) { *out << peer.name; }

// Wine names the owner only of an IPv4 socket that its process has used itself, never of a listener's
// (wineserver accepts for the process), so there the server's side of a connection stays unknown.
bool under_wine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Both ends of a connection of this process are this user's, from either side, whichever table the
// system lists each end in (a dual-stack listener lists an IPv4 client as an IPv4-mapped address).
TEST_P(LocalPeer, BothEndsOfOurOwnConnectionAreOurs) {
  if (under_wine() && GetParam().name == "IPv6") GTEST_SKIP() << "Wine names no owner of an IPv6 connection";
  asio::io_context io;
  const tcp::endpoint listen{asio::ip::make_address(GetParam().listen), 0};
  tcp::acceptor acceptor(io, listen.protocol());
  if (listen.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false));
  acceptor.bind(listen);
  acceptor.listen();
  tcp::socket client(io);
  client.connect({asio::ip::make_address(GetParam().connect), acceptor.local_endpoint().port()});
  tcp::socket served = acceptor.accept();
  // Asked first: reading its address also makes Wine take the client's socket into this process.
  const tcp::endpoint client_end = client.local_endpoint(), server_end = client.remote_endpoint();
  EXPECT_TRUE(peer_is_same_user(served.local_endpoint(), served.remote_endpoint()));
  EXPECT_EQ(peer_is_same_user(client_end, server_end), !under_wine());
}

INSTANTIATE_TEST_SUITE_P(Addresses, LocalPeer,
                         ::testing::Values(PeerCase{"IPv4", "127.0.0.1", "127.0.0.1"}, PeerCase{"IPv6", "::1", "::1"},
                                           PeerCase{"DualStack", "::", "127.0.0.1"}),
                         [](const auto& info) { return info.param.name; });

// Without such a connection on this machine nobody vouches for the peer.
TEST(LocalPeerUnknown, NoConnectionIsNobodys) {
  const auto loopback = asio::ip::make_address("127.0.0.1");
  EXPECT_FALSE(peer_is_same_user({loopback, 1}, {loopback, 2}));
  EXPECT_FALSE(peer_is_same_user({asio::ip::make_address("127.0.0.1"), 40000},
                                 {asio::ip::make_address("192.0.2.1"), 80}));
}

}  // namespace
