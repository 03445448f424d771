#pragma once
// Ends a socket at once, so that every operation pending on it fails. Closing alone is not enough
// under Wine: its closesocket leaves an overlapped send that waits for buffer space pending for good
// (a peer that stopped reading), while cancelling it first (CancelIoEx in Asio's IOCP service) ends
// it with operation_aborted. Elsewhere the cancel changes nothing.
#include <boost/system/error_code.hpp>

namespace velmora {

template <class Socket>
void abort_socket(Socket& socket) {
  boost::system::error_code ignored;
  socket.cancel(ignored);
  socket.close(ignored);
}

}  // namespace velmora
