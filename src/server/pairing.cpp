#include "server/pairing.hpp"

#include <qrencode.h>

#include <memory>
#include <stdexcept>

#include "image/image.hpp"
#include "util/base64.hpp"
#include "util/percent_encoding.hpp"

namespace velmora::server {

namespace {
std::optional<std::string> base_address(const PairingFacts& facts) {
  if (facts.tunnel_url) return *facts.tunnel_url;
  if (facts.ips.empty()) return std::nullopt;
  return "http://" + facts.ips.front() + ":" + std::to_string(facts.port);
}

// The web client on the relay: its address in the http(s) form, the PC's id and the token in the
// fragment, which never leaves the phone's browser (no request line, no log holds it).
std::string relay_page(const Json& relay, const std::string& token) {
  std::string url = relay.value("url", "");
  if (url.starts_with("wss://")) url = "https://" + url.substr(6);
  else if (url.starts_with("ws://")) url = "http://" + url.substr(5);
  return url + "/#id=" + percent_encode(relay.value("id", "")) + "&token=" + percent_encode(token);
}

// URL-safe Base64 with its "=" padding kept, as the phone app reads it.
std::string url_safe_padded(const std::string& bytes) {
  std::string out = base64::encode(bytes);
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}
}  // namespace

Json pairing_json(const PairingFacts& facts) {
  Json urls = Json::array();
  for (const auto& ip : facts.ips) urls.push_back("ws://" + ip + ":" + std::to_string(facts.port));
  if (facts.tunnel_url) {
    std::string url = *facts.tunnel_url;
    if (url.starts_with("https://")) url = "wss://" + url.substr(8);
    urls.push_back(url);
  }
  Json payload = {{"velmora", 1}, {"name", facts.pc_name}, {"urls", urls}, {"token", facts.token}};
  if (facts.relay) payload["relay"] = *facts.relay;
  return payload;
}

std::optional<std::string> pairing_payload(const PairingFacts& facts, const std::string& kind) {
  const auto base = base_address(facts);
  if (kind == "web") return base ? std::optional(*base + "/?token=" + facts.token) : std::nullopt;
  if (kind == "apk") return base ? std::optional(*base + "/Velmora.apk") : std::nullopt;
  if (kind == "relay" && facts.relay) return relay_page(*facts.relay, facts.token);
  if (!base && !facts.relay) return std::nullopt;
  return "velmora://pair?d=" + url_safe_padded(json::spaced(pairing_json(facts)));
}

std::string qr_png(const std::string& text) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      // Version 0 asks for the smallest that fits; the text is split into the densest segment modes.
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
      QRcode_free);
  if (!code) throw std::runtime_error("QR code cannot hold the text");
  constexpr int MODULE = 8, QUIET = 2;
  int side = (code->width + 2 * QUIET) * MODULE;
  image::Image picture(side, side, 3);
  image::fill_rect(picture, 0, 0, side - 1, side - 1, {255, 255, 255}, image::Paint::replace);
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      if (code->data[y * code->width + x] & 1) {
        int left = (x + QUIET) * MODULE, top = (y + QUIET) * MODULE;
        image::fill_rect(picture, left, top, left + MODULE - 1, top + MODULE - 1, {0, 0, 0}, image::Paint::replace);
      }
  return image::encode_png(picture);
}

}  // namespace velmora::server
