#include "server/server.hpp"
#include "util/time.hpp"
#include "velmora/runtime.hpp"

namespace velmora::server {

Json Server::status_dict() {
  auto [active_id, active] = cfg_.active_provider();
  Json safety = cfg_.get("agent", "safety_mode");
  return {
      {"type", "status"},
      {"pc_name", cfg_.get("server", "pc_name", "")},
      {"version", VERSION},
      {"port", cfg_.port()},
      {"screen", {0, 0}},
      {"apk", std::filesystem::is_regular_file(web_dir() / "Velmora.apk")},
      {"ips", config::local_ips()},
      {"token", cfg_.token()},
      {"tunnel", {{"state", "stopped"}, {"url", nullptr}, {"error", ""}}},
      {"relay", nullptr},
      {"clients", 0},
      {"uptime", static_cast<long long>(now_seconds() - started_)},
      {"provider", active.title},
      {"model", active.model},
      {"safety_mode", safety},
      {"firewall", nullptr},
  };
}

}  // namespace velmora::server
