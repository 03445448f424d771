#pragma once
// A scripted HTTP server on 127.0.0.1 for tests and benchmarks. Each request is answered by a
// handler's Reply, written byte for byte as the script says: the body in the given pieces (one
// chunk each when chunked), with pauses, and optionally cut off or left hanging.
#include <boost/beast/http/fields.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  boost::beast::http::fields headers;
  std::string body;
  std::string header(std::string_view name) const;
};

struct Reply {
  enum class Framing { chunked, length, close };
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  Framing framing = Framing::chunked;
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0};  // before every piece but the first
  bool cut = false;                    // close the connection after the pieces, the body unfinished
  bool hang = false;                   // after the pieces, send nothing more until the client leaves
  std::function<void(std::size_t)> before_piece;  // called right before piece i is written

  static Reply json(unsigned status, std::string body);
  static Reply sse(std::vector<std::string> pieces);
};

struct TlsIdentity {
  std::filesystem::path certificate;  // PEM chain of the server
  std::filesystem::path key;
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;
  explicit LoopbackServer(Handler handler, const TlsIdentity* tls = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  unsigned short port() const;
  // "http://127.0.0.1:PORT" (https with TLS).
  std::string url() const;
  std::vector<RecordedRequest> requests() const;
  // Connections whose client went away while the server was still answering or waiting.
  int abandoned() const;
  // Waits (up to `limit`) until `count` connections were abandoned; false on time-out.
  bool wait_abandoned(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::testing
