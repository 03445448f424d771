#pragma once
// Throwaway certificates made at test time: a certificate authority and server certificates that it
// signs, written as PEM files into a folder. No key ever leaves the test's own folder.
#include <filesystem>
#include <string>
#include <vector>

#include "loopback_server.hpp"

namespace velmora::testing {

class TestPki {
 public:
  // A new authority named `name`, its certificate at folder/"<name>-ca.pem".
  TestPki(std::filesystem::path folder, std::string name);
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::filesystem::path& ca_file() const { return ca_file_; }
  // A server identity signed by this authority for the given DNS names and IP addresses.
  TlsIdentity issue(const std::string& file_stem, const std::vector<std::string>& dns_names,
                    const std::vector<std::string>& ip_addresses);

 private:
  std::filesystem::path folder_;
  std::filesystem::path ca_file_;
  struct Keys;
  Keys* keys_;
};

}  // namespace velmora::testing
