#pragma once
// Opening this PC's web client in the default browser.
#include <string>

namespace velmora {

// "http://127.0.0.1:{port}/?token={token}", the token percent-encoded where it needs to be.
std::string web_client_address(int port, const std::string& token);

// Opens the web client with the access token in the default browser without putting the token on any
// command line, where every local user could read it: the browser is given a launcher page in the data
// folder, readable by the user alone, that forwards to web_client_address. The web client then takes the
// token out of the address bar. `fragment` ("#pair": the pairing screen) follows the address. When the
// page cannot be written or no program opens it, the address is opened without the token (logged), and
// the web client uses the token it stored before or asks for it. False when the browser cannot start.
bool open_web_client(int port, const std::string& token, const std::string& fragment = "");

}  // namespace velmora
