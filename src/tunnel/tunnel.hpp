#pragma once
// The quick tunnel: `cloudflared` run in quick-tunnel mode against the local HTTP port, its public
// https address read from its error output and published to the clients.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace velmora::tunnel {

// Where `cloudflared` is fetched from when it is not installed, and the domain of quick-tunnel
// host names. Both can be changed in the settings ("access.cloudflared_url", "access.tunnel_domain").
inline constexpr const char* CLOUDFLARED_URL =
    "https://github.com/cloudflare/cloudflared/releases/latest/download/cloudflared-windows-amd64.exe";
inline constexpr const char* QUICK_TUNNEL_DOMAIN = "trycloudflare.com";
// The name on the certificate that signs Cloudflare's Windows builds of `cloudflared`.
inline constexpr const char* CLOUDFLARE_SIGNER = "Cloudflare, Inc.";

// The executable: in the program's bin folder, under Program Files (Windows only), then on the search path.
std::optional<std::filesystem::path> find_cloudflared();

// Throws when the downloaded file at `path` is not code signed by CLOUDFLARE_SIGNER and trusted by the
// platform (always where the platform has no code signatures).
void verify_cloudflared_signature(const std::filesystem::path& path);

class CloudflareTunnel {
 public:
  using ChangeCallback = std::function<boost::asio::awaitable<void>(Json)>;

  CloudflareTunnel(int port, ChangeCallback on_change);
  ~CloudflareTunnel();
  CloudflareTunnel(const CloudflareTunnel&) = delete;
  CloudflareTunnel& operator=(const CloudflareTunnel&) = delete;

  // {"type": "tunnel", "state", "url", "error"}.
  Json status() const;
  std::string state() const;
  // The public address while the tunnel runs.
  std::optional<std::string> url() const;

  // The executable's path, downloaded first when none is found. Throws with the message for the user.
  boost::asio::awaitable<std::filesystem::path> ensure_binary();
  // Launches `cloudflared` (downloading it first if needed); returns once it runs or has failed to.
  boost::asio::awaitable<void> start();
  // Ends the running process without waiting for its exit and reports "stopped".
  boost::asio::awaitable<void> stop();

  // The download and its check; settable for tests and owners with a mirror.
  std::string download_url = CLOUDFLARED_URL;
  std::string domain = QUICK_TUNNEL_DOMAIN;
  std::function<void(const std::filesystem::path&)> verify = verify_cloudflared_signature;

 // State shared with the reader thread of the running process (defined in tunnel.cpp).
  struct Shared;

 private:
  boost::asio::awaitable<void> notify();
  void set(std::string state, std::optional<std::string> error);

  int port_;
  ChangeCallback on_change_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::tunnel
