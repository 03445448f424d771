// The kernel lists every TCP socket of this network namespace in /proc/net/tcp and tcp6 with the uid
// that opened it; an accepted connection carries the uid of its listener.
#include "platform/local_peer.hpp"
#include "platform/socket_end.hpp"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace velmora::platform {

namespace {
// "0100007F:1F90": the address as the kernel prints it, 32-bit words in this machine's byte order.
std::optional<SocketEnd> parse_end(const std::string& text) {
  const std::size_t colon = text.find(':');
  if ((colon != 8 && colon != 32) || text.size() - colon - 1 != 4) return std::nullopt;
  SocketEnd end;
  unsigned char raw[16];
  for (std::size_t word = 0; word < colon / 8; ++word) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + word * 8, "%8X", &value) != 1) return std::nullopt;
    const std::uint32_t native = value;
    std::memcpy(raw + word * 4, &native, 4);
  }
  if (colon == 8) {
    end.address[10] = end.address[11] = 0xff;
    std::memcpy(end.address.data() + 12, raw, 4);
  } else {
    std::memcpy(end.address.data(), raw, 16);
  }
  if (std::sscanf(text.c_str() + colon + 1, "%4X", &end.port) != 1) return std::nullopt;
  return end;
}

// The uid of the socket whose own end is `own` and whose peer is `peer`, from one of the kernel's lists.
std::optional<unsigned> socket_uid(const char* list, const SocketEnd& own, const SocketEnd& peer) {
  std::ifstream in(list);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (state == "06") continue;  // TIME_WAIT: an ended connection, listed without its owner
    if (parse_end(local) == own && parse_end(remote) == peer) return uid;
  }
  return std::nullopt;
}
}  // namespace

bool peer_is_same_user(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote) {
  // The far end's own row: our peer's address as its end, ours as its peer.
  const SocketEnd far = socket_end(remote), near = socket_end(local);
  for (const char* list : {"/proc/net/tcp", "/proc/net/tcp6"})
    if (auto uid = socket_uid(list, far, near)) return *uid == ::geteuid();
  return false;
}

}  // namespace velmora::platform
