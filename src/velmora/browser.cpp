#include "velmora/browser.hpp"

#include <exception>

#include "config/paths.hpp"
#include "platform/desktop.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace velmora {

namespace {
constexpr const char* kLauncherPage = "open-in-browser.html";

// Letters, digits and -._~ stay; every other byte becomes %XX. The result needs no escaping in HTML
// attributes nor in JavaScript strings.
std::string percent_encoded(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// location.replace keeps the launcher page out of the browser's history; the refresh is for a browser
// without scripts.
std::string launcher_page(const std::string& address) {
  return "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Velmora AI</title>\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" + address + "\">\n"
         "<script>location.replace(\"" + address + "\")</script>\n";
}
}  // namespace

std::string web_client_address(int port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?token=" + percent_encoded(token);
}

bool open_in_browser(const std::string& address) {
  const auto page = config::APP_DIR() / kLauncherPage;
  try {
    write_file_atomic(page, launcher_page(address));
  } catch (const std::exception& e) {
    log::warning("velmora.main", std::string("cannot write the browser's launcher page: ") + e.what());
    return false;
  }
  return platform::open_url(page.string());
}

}  // namespace velmora
