#pragma once
#include <stdexcept>
#include <string>

namespace velmora::net {

// A failure of the transport: no connection, a time-out, a refused certificate, a server of another
// user where only one of our own may answer, a connection lost in the middle. The message is meant for the user. Cancellation is never reported this way: it
// stays the event loop's operation_aborted.
class NetError : public std::runtime_error {
 public:
  enum class Kind { connect, timeout, tls, foreign, transfer };
  NetError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace velmora::net
