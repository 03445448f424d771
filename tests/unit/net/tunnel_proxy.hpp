#pragma once
// A forward proxy on 127.0.0.1 for tests: CONNECT requests are tunnelled to one backend port,
// whatever host they name; plain requests in absolute form are answered by the proxy itself.
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

class TunnelProxy {
 public:
  explicit TunnelProxy(unsigned short backend_port);
  ~TunnelProxy();

  std::string url() const;  // "http://127.0.0.1:PORT"
  // Request lines seen ("CONNECT api.example.test:443"), and their Proxy-Authorization values.
  std::vector<std::string> request_lines() const;
  std::vector<std::string> authorizations() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::testing
