#pragma once
// One end of a TCP connection in the form both backends' connection tables compare: IPv4 as an
// IPv4-mapped IPv6 address, so that dual-stack sockets match too.
#include <array>
#include <boost/asio/ip/tcp.hpp>

namespace velmora::platform {

struct SocketEnd {
  std::array<unsigned char, 16> address{};
  unsigned port = 0;
  bool operator==(const SocketEnd&) const = default;
};

inline SocketEnd socket_end(const boost::asio::ip::tcp::endpoint& endpoint) {
  namespace ip = boost::asio::ip;
  const ip::address address = endpoint.address();
  const ip::address_v6 v6 = address.is_v4() ? ip::make_address_v6(ip::v4_mapped, address.to_v4()) : address.to_v6();
  return {v6.to_bytes(), endpoint.port()};
}

}  // namespace velmora::platform
