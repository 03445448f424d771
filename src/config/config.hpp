#pragma once
// The settings file: defaults, merging, protected secrets, the clients' view and their changes.
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config/catalog.hpp"
#include "config/settings.hpp"
#include "util/json.hpp"

namespace velmora::config {

// A client's change that cannot be applied (a part of the wrong type). The text is for the user.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The settings tree with its defaults, keys in file order.
Json DEFAULT_CONFIG();

// A fresh access token: 24 secure random bytes in URL-safe Base64 without fill (32 characters).
std::string new_token();

class Config {
 public:
  // Loads `path` (by default CONFIG_PATH). Throws std::filesystem::filesystem_error when a file that
  // had to be written (first start, a filled-in token) cannot be.
  explicit Config(std::filesystem::path path = {});

  void load();
  void save();

  const std::filesystem::path& path() const { return path_; }

  // Copies of the tree or of one of its sections, made under the lock.
  Json data() const;
  Json section(std::string_view name) const;
  // One setting of a section as it is stored, or `fallback` when absent: for views that show values.
  Json get(std::string_view section, std::string_view key, Json fallback = nullptr) const;

  std::string token() const;
  std::string host() const;
  // server.port as a whole number; 8765 when the stored value cannot be read as one or lies outside
  // 1..65535.
  int port() const;
  // mcp.enabled: true only for the boolean true.
  bool mcp_enabled() const;
  // mcp.token: the MCP clients' own credential, never the access token; empty until MCP is first enabled.
  std::string mcp_token() const;
  // The typed sections, read under the lock (see config/settings.hpp).
  AgentSettings agent() const;
  AccessSettings access() const;
  // server.pc_name as text (a value that is not text in its JSON form).
  std::string pc_name() const;
  // ui.open_window_on_start by its truth; true when absent.
  bool open_window_on_start() const;

  // The settings as clients see them: keys hidden with hints, catalog fields added, token shown.
  Json public_view() const;
  // Applies a client's change and saves. Throws ConfigError for a part of the wrong type, a port outside
  // 1..65535, an agent whole-number setting outside its range (max_steps 1..1000, max_tokens 1..1000000,
  // screenshot_width 320..2560, keep_screenshots 0..100, control_idle_seconds 0..3600; 0 for the default, except keep_screenshots and
  // control_idle_seconds) or an unknown safety mode (nothing of the patch is
  // applied then) and
  // std::filesystem::filesystem_error when the file cannot be written (the change stays in memory).
  void update(const Json& patch);
  std::string regenerate_token();
  std::string regenerate_mcp_token();

  std::pair<std::string, ResolvedProvider> active_provider() const;
  ResolvedProvider provider(std::string_view pid) const;

  // The lock every reader and writer of any Config holds.
  static std::recursive_mutex& lock();

 private:
  std::filesystem::path path_;
  Json data_;
};

// What the MCP bridge needs to reach the running program: the settings file's address (the loopback
// one when the program listens on every address), port and MCP token (empty while MCP never was enabled).
struct LocalAccess {
  std::string host;
  int port;
  std::string mcp_token;
};
// Reads them from the settings file `path` without writing anything: nullopt when the file is missing,
// unreadable or holds no access token (the program never ran). Throws std::filesystem::filesystem_error
// when the file exists but cannot be read.
std::optional<LocalAccess> read_local_access(const std::filesystem::path& path);

// A stored value read as a whole number as the settings do: integers, numbers with a fraction cut to
// their whole part, and texts of digits. nullopt otherwise.
std::optional<long long> read_whole_number(const Json& value);

// "strict", "ask" or "off": the values agent.safety_mode takes from clients.
bool is_safety_mode(const Json& value);

// The local IPv4 addresses, those beginning "192.168." first, each group ordered as text.
std::vector<std::string> local_ips();
// Sorts addresses in local_ips order.
void sort_local_ips(std::vector<std::string>& addresses);
// The computer's host name.
std::string host_name();

}  // namespace velmora::config
