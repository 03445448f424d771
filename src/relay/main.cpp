// velmora-relay --keys FILE [--host H] [--port N] [--cert FILE --key FILE] [--web DIR] | --version
// Keys FILE is JSON {"pc id": "key", ...}, readable by its owner only. With --cert (PEM chain) and
// --key (PEM private key) it serves https:// and wss:// itself. DIR is the built web client, by default
// "web" beside the program or "../share/velmora-relay/web" relative to it. Prints "listening on PORT".
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>

#include "relay/relay.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/web_files.hpp"
#include "util/version.hpp"

namespace {

namespace asio = boost::asio;

constexpr const char* USAGE =
    "usage: velmora-relay --keys FILE [--host H] [--port N] [--cert FILE --key FILE] [--web DIR] | --version";

struct Options {
  std::string host = "0.0.0.0";
  int port = 8770;
  std::string keys_file, cert_file, key_file, web_dir;
};

// Null with a message on stderr when the command line is not understood.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "no value after " << name << std::endl;
      return std::nullopt;
    }
    std::string value = argv[i + 1];
    if (name == "--host") {
      options.host = value;
    } else if (name == "--port") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
      if (ec != std::errc() || end != value.data() + value.size() || options.port < 0 || options.port > 65535) {
        std::cerr << "not a port number: " << value << std::endl;
        return std::nullopt;
      }
    } else if (name == "--keys") {
      options.keys_file = value;
    } else if (name == "--cert") {
      options.cert_file = value;
    } else if (name == "--key") {
      options.key_file = value;
    } else if (name == "--web") {
      options.web_dir = value;
    } else {
      std::cerr << "unknown option " << name << std::endl;
      return std::nullopt;
    }
  }
  if (options.keys_file.empty()) return std::nullopt;
  if (options.cert_file.empty() != options.key_file.empty()) {
    std::cerr << "--cert and --key go together" << std::endl;
    return std::nullopt;
  }
  return options;
}

std::shared_ptr<asio::ssl::context> make_server_tls(const Options& options) {
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  tls->use_certificate_chain_file(options.cert_file);
  tls->use_private_key_file(options.key_file, asio::ssl::context::pem);
  return tls;
}

// The program's own file, which the default web folder is found beside.
std::filesystem::path program_path(const char* argv0) {
  std::error_code ec;
#ifdef __linux__
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return self;
#endif
  return std::filesystem::absolute(argv0, ec);
}

// The web client's folder: the one given, else the installed one; empty when there is none.
std::optional<std::filesystem::path> web_folder(const Options& options, const char* argv0) {
  namespace fs = std::filesystem;
  if (options.web_dir.empty()) return velmora::web::web_folder_beside(program_path(argv0), "velmora-relay").value_or(fs::path());
  std::error_code ec;
  if (!fs::is_directory(velmora::to_path(options.web_dir), ec)) return std::nullopt;
  return fs::absolute(velmora::to_path(options.web_dir), ec);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "velmora-relay " << velmora::VERSION << std::endl;
    return 0;
  }
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << USAGE << std::endl;
    return 2;
  }
  std::map<std::string, std::string> keys;
  try {
    // The keys are secrets: the file is kept private to its owner. One that already is stays untouched, as
    // it may not be ours to change (systemd's read-only credential copy, mode 0400).
    constexpr auto shared = fs::perms::group_all | fs::perms::others_all;
    if ((fs::status(options->keys_file).permissions() & shared) != fs::perms::none)
      fs::permissions(options->keys_file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    velmora::Json parsed = velmora::json::parse(velmora::read_file(options->keys_file));
    for (auto& [id, key] : parsed.items())
      if (key.is_string() && !key.get<std::string>().empty()) keys[id] = key.get<std::string>();
  } catch (const fs::filesystem_error& e) {
    std::cerr << "cannot read the keys file " << options->keys_file << ": " << e.code().message() << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "cannot read the keys file " << options->keys_file << ": not a JSON object of PC ids and keys"
              << std::endl;
    return 2;
  }
  std::shared_ptr<asio::ssl::context> tls;
  if (!options->cert_file.empty()) {
    try {
      tls = make_server_tls(*options);
    } catch (const std::exception& e) {
      std::cerr << "cannot use the certificate " << options->cert_file << " with the key " << options->key_file
                << ": " << e.what() << std::endl;
      return 2;
    }
  }
  auto web_dir = web_folder(*options, argv[0]);
  if (!web_dir) {
    std::cerr << "not a folder: " << options->web_dir << std::endl;
    return 2;
  }
  boost::system::error_code bad_address;
  auto address = asio::ip::make_address(options->host, bad_address);
  if (bad_address) {
    std::cerr << "not an IP address: " << options->host << std::endl;
    return 2;
  }
  asio::io_context loop;
  asio::ip::tcp::acceptor acceptor(loop);
  try {
    acceptor = asio::ip::tcp::acceptor(loop, {address, static_cast<unsigned short>(options->port)});
  } catch (const boost::system::system_error& e) {
    std::cerr << "cannot listen on " << options->host << " port " << options->port << ": " << e.code().message()
              << std::endl;
    return 2;
  }
  std::cout << "listening on " << acceptor.local_endpoint().port() << std::endl;
  if (web_dir->empty())
    std::cerr << "no web client folder beside the program: give --web DIR to serve it to phones' browsers" << std::endl;
  velmora::relay::Relay relay(std::move(keys), std::move(tls), std::move(*web_dir));
  asio::co_spawn(loop, relay.serve(acceptor), asio::detached);
  loop.run();
}
