/*
 * Turns address text into a Url with normalised parts and builds the forms that other code sends
 * or shows. parse() and resolve() both end in from_view(), so a redirect's target passes the same
 * checks as a first address. Text that fails them raises std::invalid_argument, its message built
 * with shown_address().
 */
#include "net/url.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <stdexcept>

namespace velmora::net {

namespace urls = boost::urls;

namespace {

// Folds ASCII letters only, independent of the locale.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

Url from_view(urls::url_view view) {
  Url url;
  url.href = std::string(view.buffer());
  url.scheme = lower(std::string(view.scheme()));
  if (url.scheme != "http" && url.scheme != "https")
    throw std::invalid_argument("адрес не http(s): " + shown_address(url.href));
  if (!view.has_authority() || view.encoded_host().empty())
    throw std::invalid_argument("в адресе нет имени сервера: " + shown_address(url.href));
  // IPv6 hosts are kept without brackets and in one spelling, so "[0:0:0:0:0:0:0:1]" becomes
  // "::1"; authority() and host_header() put the brackets back.
  if (view.host_type() == urls::host_type::ipv6)
    url.host = view.host_ipv6_address().to_string();
  else
    url.host = lower(view.host());
  if (view.has_port()) {
    // port_number() also gives 0 for a port above 65535.
    if (view.port_number() == 0) throw std::invalid_argument("неверный порт в адресе: " + shown_address(url.href));
    url.port = view.port_number();
  } else {
    url.port = url.secure() ? 443 : 80;
  }
  // Path and query keep their percent-escapes, as they go into the request line; user and password
  // below are decoded.
  url.target = std::string(view.encoded_path());
  if (url.target.empty()) url.target = "/";
  if (view.has_query()) url.target += "?" + std::string(view.encoded_query());
  if (view.has_userinfo()) {
    url.user = view.user();
    url.password = view.password();
  }
  return url;
}

}  // namespace

bool Url::host_is_ip() const {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

std::string Url::authority() const {
  // A colon in the host can only mean IPv6 here, giving "[::1]:8080".
  std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return name + ":" + std::to_string(port);
}

std::string Url::host_header() const {
  std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return default_port() ? name : name + ":" + std::to_string(port);
}

std::string shown_address(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(address);
  const std::size_t host_start = scheme_end + 3;
  // The search ends at the first slash after the host, so an "@" in the path stays.
  const std::size_t at = address.substr(0, address.find('/', host_start)).rfind('@');
  if (at == std::string_view::npos || at < host_start) return std::string(address);
  return std::string(address.substr(0, host_start)) + std::string(address.substr(at + 1));
}

Url Url::parse(std::string_view text) {
  auto parsed = urls::parse_absolute_uri(text);
  if (!parsed) throw std::invalid_argument("неверный адрес: " + shown_address(text));
  return from_view(*parsed);
}

Url resolve(const Url& base, std::string_view reference) {
  auto ref = urls::parse_uri_reference(reference);
  if (!ref) throw std::invalid_argument("неверный адрес: " + shown_address(reference));
  urls::url result;
  auto done = urls::resolve(urls::url_view(base.href), *ref, result);
  if (!done) throw std::invalid_argument("неверный адрес: " + shown_address(reference));
  result.remove_fragment();
  return from_view(result);
}

}  // namespace velmora::net
