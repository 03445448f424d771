#include "util/connection_caps.hpp"

#include <algorithm>

namespace velmora {

namespace ip = boost::asio::ip;

struct ConnectionCaps::Ticket::Counts {
  std::size_t total = 0;
  std::map<ip::address, std::size_t> by_address;
};

ip::address counted_address(const ip::address& peer) {
  if (!peer.is_v6()) return peer;
  const ip::address_v6 v6 = peer.to_v6();
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6);
  if (v6.is_loopback()) return peer;
  ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return ip::address_v6(bytes);
}

ConnectionCaps::Ticket::Ticket(std::shared_ptr<Counts> counts, ip::address peer)
    : counts_(std::move(counts)), peer_(peer) {}

ConnectionCaps::Ticket::~Ticket() {
  if (!counts_) return;  // moved from
  --counts_->total;
  auto it = counts_->by_address.find(peer_);
  if (--it->second == 0) counts_->by_address.erase(it);
}

ConnectionCaps::ConnectionCaps(Limits limits) : limits_(limits), counts_(std::make_shared<Ticket::Counts>()) {}

std::optional<ConnectionCaps::Ticket> ConnectionCaps::admit(ip::address peer) {
  peer = counted_address(peer);
  std::size_t& from_peer = counts_->by_address[peer];
  const std::size_t cap = peer.is_loopback() ? limits_.per_loopback : limits_.per_address;
  if (counts_->total >= limits_.total || from_peer >= cap) {
    if (from_peer == 0) counts_->by_address.erase(peer);
    return std::nullopt;
  }
  ++counts_->total;
  ++from_peer;
  return Ticket(counts_, peer);
}

std::size_t ConnectionCaps::open() const { return counts_->total; }

}  // namespace velmora
