#pragma once
// The relay: PCs keep a main connection at "/pc" and open "/pc/accept" per phone; phones come to
// "/phone" for a PC id with that PC's access token, which the PC checks. Every message of a joined
// pair passes unchanged.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <string>

namespace velmora::relay {

class Relay {
 public:
  // `keys`: PC id to key.
  explicit Relay(std::map<std::string, std::string> keys) : keys_(std::move(keys)) {}
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor& acceptor);

  struct State;

 private:
  std::map<std::string, std::string> keys_;
};

}  // namespace velmora::relay
