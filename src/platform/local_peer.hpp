#pragma once
// Who is at the other end of a TCP connection within this machine.
#include <boost/asio/ip/tcp.hpp>

namespace velmora::platform {

// True when the far end of the connected TCP socket whose own address is `local` and whose peer is
// `remote` is a socket of this machine opened by the user this process runs as. False for another
// user's listener, for a peer on another machine and whenever the system cannot tell: a credential
// goes only where this is true.
bool peer_is_same_user(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote);

}  // namespace velmora::platform
