#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <algorithm>
#include <set>

#include "config/config.hpp"

namespace velmora::config {

namespace asio = boost::asio;

std::string host_name() {
  boost::system::error_code ec;
  std::string name = asio::ip::host_name(ec);
  return ec ? std::string("localhost") : name;
}

void sort_local_ips(std::vector<std::string>& addresses) {
  std::stable_sort(addresses.begin(), addresses.end(), [](const std::string& a, const std::string& b) {
    bool a_home = a.starts_with("192.168."), b_home = b.starts_with("192.168.");
    if (a_home != b_home) return a_home;
    return a < b;
  });
}

std::vector<std::string> local_ips() {
  std::set<std::string> found;
  asio::io_context io;
  boost::system::error_code ec;
  asio::ip::tcp::resolver resolver(io);
  auto results = resolver.resolve(asio::ip::tcp::v4(), host_name(), "", ec);
  if (!ec)
    for (const auto& entry : results) {
      std::string address = entry.endpoint().address().to_string();
      if (!address.starts_with("127.")) found.insert(address);
    }
  // The interface that carries outgoing traffic: connecting a UDP socket sends nothing.
  asio::ip::udp::socket socket(io);
  socket.open(asio::ip::udp::v4(), ec);
  if (!ec) socket.connect({asio::ip::make_address_v4("8.8.8.8"), 80}, ec);
  if (!ec) {
    auto local = socket.local_endpoint(ec);
    if (!ec) found.insert(local.address().to_string());
  }
  std::vector<std::string> addresses(found.begin(), found.end());
  sort_local_ips(addresses);
  return addresses;
}

}  // namespace velmora::config
