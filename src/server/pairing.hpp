#pragma once
// What a phone scans to pair: the pairing link, the web address with the token, the app download, and
// the web client on the owner's relay.
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace velmora::server {

struct PairingFacts {
  std::string pc_name;
  int port = 8765;
  std::string token;
  std::vector<std::string> ips;      // the reachable local addresses, local_ips order
  std::optional<std::string> tunnel_url;  // "https://..." while the tunnel runs
  std::optional<Json> relay;         // {"url", "id"} while a relay client exists
};

Json pairing_json(const PairingFacts& facts);
// "web", "apk", "relay" (the web client on the relay, while a relay client exists: its address +
// "/#id=<PC id>&token=<token>"), or anything else for the pairing link "velmora://pair?d=...".
// Nothing when no address of it can be reached from another device: "web" and "apk" need a local
// address or the tunnel, the link any of those or the relay.
std::optional<std::string> pairing_payload(const PairingFacts& facts, const std::string& kind);

// A PNG of the QR code of `text`: smallest version, level M, 8-pixel modules, a quiet zone of 2.
std::string qr_png(const std::string& text);

}  // namespace velmora::server
