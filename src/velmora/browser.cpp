#include "velmora/browser.hpp"

#include <exception>

#include "config/paths.hpp"
#include "platform/desktop.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/percent_encoding.hpp"

namespace velmora {

namespace {
constexpr const char* LAUNCHER_PAGE = "open-in-browser.html";

// location.replace keeps the launcher page out of the browser's history; the refresh is for a browser
// without scripts.
std::string launcher_page(const std::string& address) {
  return "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Velmora AI</title>\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" + address + "\">\n"
         "<script>location.replace(\"" + address + "\")</script>\n";
}

// Without the token: what the browser is given when the launcher page cannot be opened.
std::string web_client_home(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
}  // namespace

std::string web_client_address(int port, const std::string& token) {
  return web_client_home(port) + "?token=" + percent_encode(token);
}

bool open_web_client(int port, const std::string& token, const std::string& fragment) {
  const auto page = config::APP_DIR() / LAUNCHER_PAGE;
  try {
    // The address holds nothing that needs escaping in the page; the fragment is one of ours.
    write_file_atomic(page, launcher_page(web_client_address(port, token) + fragment));
    if (platform::open_url(path_text(page))) return true;
    log::warning("velmora.main", "no program opens the browser's launcher page; opening the web client without its token");
  } catch (const std::exception& e) {
    log::warning("velmora.main", std::string("cannot write the browser's launcher page: ") + e.what() +
                                     "; opening the web client without its token");
  }
  // The browser's command line is open to every local user, so the token stays out of it: the web client
  // takes the one it stored on an earlier visit, or asks for it.
  if (platform::open_url(web_client_home(port) + fragment)) return true;
  log::warning("velmora.main", "the browser did not start");
  return false;
}

}  // namespace velmora
