// velmora-relay [--host H] [--port N] --keys FILE
// FILE is JSON {"pc id": "key", ...}, readable by its owner only. Prints "listening on PORT".
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <iostream>

#include "relay/relay.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string host = "0.0.0.0", keys_file;
  int port = 8770;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--host") host = argv[i + 1];
    else if (name == "--port") port = std::atoi(argv[i + 1]);
    else if (name == "--keys") keys_file = argv[i + 1];
  }
  if (keys_file.empty()) {
    std::cerr << "usage: velmora-relay [--host H] [--port N] --keys FILE" << std::endl;
    return 2;
  }
  std::map<std::string, std::string> keys;
  try {
    // The keys are secrets: the file is kept private to its owner.
    fs::permissions(keys_file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    velmora::Json parsed = velmora::json::parse(velmora::read_file(keys_file));
    for (auto& [id, key] : parsed.items())
      if (key.is_string() && !key.get<std::string>().empty()) keys[id] = key.get<std::string>();
  } catch (const std::exception& e) {
    std::cerr << "cannot read the keys file " << keys_file << ": not a JSON object of PC ids and keys" << std::endl;
    return 2;
  }
  boost::asio::io_context loop;
  boost::asio::ip::tcp::acceptor acceptor(loop, {boost::asio::ip::make_address(host), static_cast<unsigned short>(port)});
  std::cout << "listening on " << acceptor.local_endpoint().port() << std::endl;
  velmora::relay::Relay relay(std::move(keys));
  boost::asio::co_spawn(loop, relay.serve(acceptor), boost::asio::detached);
  loop.run();
}
