#pragma once
// Caps on the open connections of a listener (the program's server, the relay), in all and per peer
// address, so that one host cannot take every descriptor of the process. Loopback has a share of its
// own: the quick tunnel's cloudflared, or a proxy in front of the relay, brings every internet client
// from there. An IPv6 host counts by its /64 network, which one subscriber usually holds whole.
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

// The place a peer counts in: an IPv4 peer seen through an IPv6 listener as the IPv4 address it is,
// any other IPv6 peer (loopback aside) as its /64 network.
boost::asio::ip::address counted_address(const boost::asio::ip::address& peer);

class ConnectionCaps {
 public:
  struct Limits {
    std::size_t total;         // every open connection, HTTP and WebSocket
    std::size_t per_address;   // from one address of the network
    std::size_t per_loopback;  // from the machine itself (the tunnel, local browsers)
  };
  static constexpr Limits DEFAULT_LIMITS{.total = 1000, .per_address = 32, .per_loopback = 800};

  // One admitted connection's place, given back when the ticket goes.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    friend class ConnectionCaps;
    struct Counts;
    Ticket(std::shared_ptr<Counts> counts, boost::asio::ip::address peer);
    std::shared_ptr<Counts> counts_;
    boost::asio::ip::address peer_;
  };

  explicit ConnectionCaps(Limits limits = DEFAULT_LIMITS);

  // A ticket for a connection from `peer`, or nullopt when a cap is reached.
  std::optional<Ticket> admit(boost::asio::ip::address peer);
  std::size_t open() const;

 private:
  Limits limits_;
  // Shared with the tickets: a connection's coroutine may be torn down after the server at shutdown.
  std::shared_ptr<Ticket::Counts> counts_;
};

}  // namespace velmora
