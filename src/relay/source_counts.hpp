#pragma once
// How often each source address did one thing (asked for a phone, a forwarded GET, failed to present
// a token) within its current minute, which starts at its first event; a burst across two minutes thus
// costs at most twice the limit. Sources count as the connection caps count them (an IPv6 host by its
// /64). Loopback is not counted: a proxy in front of the relay brings everyone from there, and the
// limits per PC still hold. A stranger may come from many addresses: at most `max_sources` are kept,
// and a source beyond them is not limited by address until places free up.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <map>

namespace velmora::relay {

class SourceCounts {
 public:
  using Clock = std::chrono::steady_clock;
  explicit SourceCounts(std::size_t max_sources = 65536) : max_sources_(max_sources) {}

  // Whether `source` did it fewer than `limit` times in its minute.
  bool below(const boost::asio::ip::address& source, std::size_t limit, Clock::time_point now);
  // Counts one more time.
  void add(const boost::asio::ip::address& source, Clock::time_point now);
  std::size_t sources() const { return by_source_.size(); }

 private:
  struct Minute {
    Clock::time_point start;
    std::size_t count = 0;
  };
  // The source's minute, begun afresh once over; null for loopback or when no place is left.
  Minute* minute_of(const boost::asio::ip::address& source, Clock::time_point now);

  std::size_t max_sources_;
  std::map<boost::asio::ip::address, Minute> by_source_;
};

}  // namespace velmora::relay
