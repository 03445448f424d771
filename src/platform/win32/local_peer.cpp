// The system's TCP tables name the process that owns each connection; that process's token names its
// user. Wine fills the owner for its own processes only, so a native program's socket reads as unknown.
#include "platform/local_peer.hpp"
#include "platform/socket_end.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/win32/user.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {

namespace {
// The tables hold addresses and ports in network byte order, a port in the low 16 bits of its DWORD.
SocketEnd row_end_v4(DWORD address, DWORD port) {
  SocketEnd end;
  end.address[10] = end.address[11] = 0xff;
  std::memcpy(end.address.data() + 12, &address, 4);
  end.port = ntohs(static_cast<u_short>(port));
  return end;
}

SocketEnd row_end_v6(const UCHAR* address, DWORD port) {
  SocketEnd end;
  std::memcpy(end.address.data(), address, 16);
  end.port = ntohs(static_cast<u_short>(port));
  return end;
}

std::vector<BYTE> connection_table(ULONG family) {
  std::vector<BYTE> table;
  DWORD size = 0;
  for (int tries = 0; tries < 4; ++tries) {  // the table may grow between the two calls
    const DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                             TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) return {};
    table.resize(size);
  }
  return {};
}

// The process owning the socket whose own end is `own` and whose peer is `peer`; 0 when none is known.
DWORD owning_process(const SocketEnd& own, const SocketEnd& peer) {
  if (auto table = connection_table(AF_INET); !table.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      if (row.dwState == MIB_TCP_STATE_TIME_WAIT) continue;  // an ended connection, listed without its owner
      if (row_end_v4(row.dwLocalAddr, row.dwLocalPort) == own && row_end_v4(row.dwRemoteAddr, row.dwRemotePort) == peer)
        return row.dwOwningPid;
    }
  }
  if (auto table = connection_table(AF_INET6); !table.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
      if (row.dwState == MIB_TCP_STATE_TIME_WAIT) continue;
      if (row_end_v6(row.ucLocalAddr, row.dwLocalPort) == own && row_end_v6(row.ucRemoteAddr, row.dwRemotePort) == peer)
        return row.dwOwningPid;
    }
  }
  return 0;
}
}  // namespace

bool peer_is_same_user(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote) {
  // The far end's own row: our peer's address as its end, ours as its peer.
  const DWORD owner = owning_process(socket_end(remote), socket_end(local));
  if (owner == 0) return false;
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner));
  if (!process) return false;  // another user's process, or one that has ended
  const std::vector<BYTE> theirs = win32::process_user(process.get());
  const std::vector<BYTE> ours = win32::process_user(GetCurrentProcess());
  return !ours.empty() && theirs == ours;
}

}  // namespace velmora::platform
