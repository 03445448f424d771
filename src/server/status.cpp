#include "agent/agent.hpp"
#include "desktop/screen.hpp"
#include "platform/install.hpp"
#include "platform/system_facts.hpp"
#include "runtime/runtime.hpp"
#include "server/server.hpp"
#include "util/time.hpp"

namespace velmora::server {

std::optional<bool> Server::firewall_ok() { return platform::firewall_rule_exists(); }

Json Server::status_dict() {
  auto [active_id, active] = cfg_.active_provider();
  Json screen = {0, 0};
  try {
    auto size = desktop::screen_size();
    screen = {size.width, size.height};
  } catch (const std::exception&) {
  }
  auto firewall = firewall_ok();
  return {
      {"type", "status"},
      {"pc_name", cfg_.get("server", "pc_name", "")},
      {"version", VERSION},
      {"port", cfg_.port()},
      {"screen", screen},
      {"apk", std::filesystem::is_regular_file(web_dir_ / "Velmora.apk")},
      {"ips", reachable_ips()},
      {"local_only", listening_ && listening_->is_loopback()},
      {"token", cfg_.token()},
      {"tunnel", tunnel_->status()},
      {"relay", relay_ ? relay_->status() : Json()},
      {"clients", clients_.size()},
      {"uptime", static_cast<long long>(now_seconds() - started_)},
      {"provider", active.title},
      {"model", active.model},
      {"safety_mode", cfg_.get("agent", "safety_mode")},
      {"firewall", firewall ? Json(*firewall) : Json()},
      {"system", platform::os_info().name},
  };
}

PairingFacts Server::pairing_facts() {
  PairingFacts facts;
  facts.pc_name = cfg_.pc_name();
  facts.port = cfg_.port();
  facts.token = cfg_.token();
  facts.ips = reachable_ips();
  facts.tunnel_url = tunnel_->url();
  if (relay_) facts.relay = Json{{"url", relay_->url()}, {"id", relay_->pc_id()}};
  return facts;
}

}  // namespace velmora::server
