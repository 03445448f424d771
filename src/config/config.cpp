#include "config/config.hpp"

#include <fstream>

#include "config/paths.hpp"
#include "config/secrets.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace velmora::config {

namespace fs = std::filesystem;

namespace {
constexpr int DEFAULT_PORT = 8765;

bool valid_port(long long port) { return port >= 1 && port <= 65535; }

// Whether `value` of a whole-number setting stands for its default.
bool means_default(const Json& value) {
  if (value.is_null() || value == "") return true;
  auto number = read_whole_number(value);
  return number && *number == 0;
}

bool in_range(const WholeSetting& setting, const Json& value) {
  auto number = read_whole_number(value);
  return number && *number >= setting.min && *number <= setting.max;
}
constexpr const char* MASK = "•••";
constexpr const char* SECTIONS[] = {"server", "providers", "agent", "access", "ui", "mcp"};

// Merges `overlay` into `base`: objects merge member by member, anything else replaces; new keys go last.
void merge_into(Json& base, const Json& overlay) {
  for (const auto& [key, value] : overlay.items()) {
    auto it = base.find(key);
    if (it != base.end() && it->is_object() && value.is_object())
      merge_into(*it, value);
    else
      base[key] = value;
  }
}

// Drops the parts of a file that cannot stand where they are (a section or a provider entry that is
// not an object); the defaults then take their place. Secrets that are not text read as empty.
Json usable_part_of(Json file) {
  if (!file.is_object()) return Json::object();
  for (const char* name : SECTIONS)
    if (file.contains(name) && !file[name].is_object()) file.erase(name);
  if (file.contains("providers")) {
    Json& providers = file["providers"];
    for (auto it = providers.begin(); it != providers.end();) {
      if (!it->is_object()) {
        it = providers.erase(it);
        continue;
      }
      if (it->contains("api_key") && !(*it)["api_key"].is_string()) (*it)["api_key"] = "";
      ++it;
    }
  }
  if (file.contains("access") && file["access"].contains("relay_key") && !file["access"]["relay_key"].is_string())
    file["access"]["relay_key"] = "";
  return file;
}

std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// A provider's key as text, the way a client's value is read: numbers and flags as written.
std::string as_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return json::spaced(v);
}

std::string key_hint(const std::string& key) {
  std::size_t n = text::length(key);
  if (n == 0) return "";
  if (n <= 10) return MASK;
  return text::head(key, 4) + "…" + text::tail(key, 4);
}

// MCP clients get a token of their own, made when MCP is first enabled and kept from then on, so that
// switching MCP off and on again keeps their settings. One that is not text, or that is the access
// token itself (written by hand), is made anew: the access token opens /ws, where calls are approved.
bool ensure_mcp_token(Json& tree) {
  Json& mcp = tree["mcp"];
  const Json token = mcp.value("token", Json(""));
  const bool unusable = !token.is_string() || token == tree["server"]["token"];
  const bool missing = token == "" && mcp.value("enabled", Json()) == true;
  if (!unusable && !missing) return false;
  mcp["token"] = new_token();
  return true;
}

template <class F>
void for_each_secret(Json& tree, F&& convert) {
  for (auto& [id, entry] : tree["providers"].items())
    if (entry.is_object()) entry["api_key"] = convert(text_or_empty(entry.value("api_key", Json(""))));
  tree["access"]["relay_key"] = convert(text_or_empty(tree["access"].value("relay_key", Json(""))));
}
}  // namespace

Json DEFAULT_CONFIG() {
  // Built once: every load starts from a copy, which costs far less than building the tree.
  static const Json defaults = []() -> Json {
    Json providers = Json::object();
    for (const auto& p : PROVIDERS()) providers[p.id] = {{"api_key", ""}, {"base_url", p.base_url}, {"model", p.model}};
    return {
        {"version", 1},
        {"server", {{"host", "0.0.0.0"}, {"port", DEFAULT_PORT}, {"token", ""}, {"pc_name", ""}}},
        {"active_provider", "openai"},
        {"providers", providers},
        {"agent",
         {{"safety_mode", "ask"},
          {"max_steps", 60},
          {"max_tokens", 8192},
          {"screenshot_width", DEFAULT_SCREENSHOT_WIDTH},
          {"keep_screenshots", 3},
          {"control_idle_seconds", 60},
          {"effort", ""},
          {"fallbacks", true},
          {"language", "ru"},
          {"extra_instructions", ""}}},
        {"access", {{"cloudflare", false}, {"relay_url", ""}, {"relay_id", ""}, {"relay_key", ""}}},
        {"ui", {{"autostart", false}, {"open_window_on_start", true}, {"notify", true}}},
        {"mcp", {{"enabled", false}}},
    };
  }();
  return defaults;
}

std::string new_token() { return base64::encode_url(secure_random_bytes(24)); }

std::optional<long long> read_whole_number(const Json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) return static_cast<long long>(v.get<unsigned long long>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d != d || d > 9e18 || d < -9e18) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    std::string s = text::trim(v.get<std::string>());
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size() || s.size() > 18) return std::nullopt;
    for (std::size_t k = i; k < s.size(); ++k)
      if (s[k] < '0' || s[k] > '9') return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

bool is_safety_mode(const Json& value) { return value == "strict" || value == "ask" || value == "off"; }

std::recursive_mutex& Config::lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

Config::Config(fs::path path) : path_(path.empty() ? CONFIG_PATH() : std::move(path)) {
  load();
}

void Config::load() {
  std::lock_guard guard(lock());
  bool exists = fs::exists(path_);
  Json file = Json::object();
  if (exists) {
    try {
      file = json::parse_or_discarded(read_file(path_));
    } catch (const fs::filesystem_error&) {
      file = Json::object();
    }
    if (file.is_discarded()) file = Json::object();
  }
  data_ = DEFAULT_CONFIG();
  merge_into(data_, usable_part_of(std::move(file)));
  // A secret found in clear (written by hand or by an older version) is sealed by the save below.
  bool changed = false;
  for_each_secret(data_, [&changed](const std::string& stored) {
    std::string clear = unprotect(stored);
    if (!clear.empty() && clear == stored) changed = true;
    return clear;
  });

  // A stored value outside its range (written by hand, or by an older version that took any number)
  // would break every run or screenshot: it reads as the default.
  Json& agent = data_["agent"];
  for (const WholeSetting& setting : AGENT_WHOLE_SETTINGS) {
    const Json value = agent.value(setting.key, Json());
    if (!means_default(value) && !in_range(setting, value)) agent[setting.key] = DEFAULT_CONFIG()["agent"][setting.key];
  }

  Json& server = data_["server"];
  // A port no socket can have would be listened on as another one (its low 16 bits) while the
  // status and the pairing code show it: such a file counts as naming the default port.
  if (auto port = read_whole_number(server["port"]); port && !valid_port(*port)) server["port"] = DEFAULT_PORT;
  if (!server["token"].is_string() || server["token"].get<std::string>().empty()) {
    server["token"] = new_token();
    changed = true;
  }
  if (!server["pc_name"].is_string() || server["pc_name"].get<std::string>().empty()) {
    server["pc_name"] = host_name();
    changed = true;
  }
  if (ensure_mcp_token(data_)) changed = true;
  if (changed || !exists) save();
}

void Config::save() {
  std::lock_guard guard(lock());
  Json copy = data_;
  for_each_secret(copy, [](const std::string& v) { return protect(v); });
  write_file_atomic(path_, json::pretty(copy));
}

Json Config::data() const {
  std::lock_guard guard(lock());
  return data_;
}

Json Config::section(std::string_view name) const {
  std::lock_guard guard(lock());
  auto it = data_.find(name);
  return it == data_.end() ? Json::object() : *it;
}

Json Config::get(std::string_view section_name, std::string_view key, Json fallback) const {
  std::lock_guard guard(lock());
  auto section_it = data_.find(section_name);
  if (section_it == data_.end() || !section_it->is_object()) return fallback;
  auto it = section_it->find(key);
  return it == section_it->end() ? fallback : *it;
}

std::string Config::token() const { return text_or_empty(get("server", "token")); }

std::string Config::host() const {
  Json host = get("server", "host", "0.0.0.0");
  return host.is_string() && !host.get<std::string>().empty() ? host.get<std::string>() : "0.0.0.0";
}

namespace {
int port_of(const Json& value) {
  auto port = read_whole_number(value);
  return port && valid_port(*port) ? static_cast<int>(*port) : DEFAULT_PORT;
}
}  // namespace

int Config::port() const { return port_of(get("server", "port")); }

bool Config::mcp_enabled() const { return get("mcp", "enabled") == true; }

std::string Config::mcp_token() const { return text_or_empty(get("mcp", "token")); }

std::optional<LocalAccess> read_local_access(const fs::path& path) {
  std::error_code missing;
  if (!fs::is_regular_file(path, missing)) return std::nullopt;
  Json file = json::parse_or_discarded(read_file(path));
  if (!file.is_object() || !file.contains("server") || !file["server"].is_object()) return std::nullopt;
  const Json& server = file["server"];
  if (text_or_empty(server.value("token", Json())).empty()) return std::nullopt;
  const Json mcp = file.value("mcp", Json());
  std::string mcp_token = mcp.is_object() ? text_or_empty(mcp.value("token", Json())) : "";
  // A program listening on every address answers on the loopback one; a named address is used as it is.
  std::string host = text_or_empty(server.value("host", Json("")));
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  return LocalAccess{host, port_of(server.value("port", Json())), std::move(mcp_token)};
}

AgentSettings Config::agent() const { return read_agent_settings(section("agent")); }

AccessSettings Config::access() const { return read_access_settings(section("access")); }

std::string Config::pc_name() const {
  Json name = get("server", "pc_name", "");
  return name.is_string() ? name.get<std::string>() : json::compact(name);
}

bool Config::open_window_on_start() const {
  return json::truthy(get("ui", "open_window_on_start", DEFAULT_CONFIG()["ui"]["open_window_on_start"]));
}

Json Config::public_view() const {
  std::lock_guard guard(lock());
  Json view = data_;
  for (auto& [id, entry] : view["providers"].items()) {
    const CatalogEntry& cat = provider_or_custom(id);
    std::string key = text_or_empty(entry.value("api_key", Json("")));
    entry["api_key"] = "";
    entry["has_key"] = !key.empty();
    entry["api_key_hint"] = key_hint(key);
    entry["title"] = cat.title;
    entry["protocol"] = cat.protocol;
    entry["default_base_url"] = cat.base_url;
    entry["suggested_models"] = cat.models;
    entry["key_url"] = cat.key_url;
    entry["no_key"] = cat.no_key;
  }
  view["access"]["relay_key"] = text_or_empty(view["access"].value("relay_key", Json(""))).empty() ? "" : MASK;
  return view;
}

void Config::update(const Json& patch_in) {
  std::lock_guard guard(lock());
  Json patch = patch_in.is_object() ? patch_in : Json::object();
  // The change is made on a copy and kept only when every part of it is valid: a refused patch
  // leaves nothing behind that a later save would write.
  Json next = data_;

  auto trimmed_or_empty = [](const Json& v, const char* what) -> std::string {
    if (!json::truthy(v)) return "";
    if (!v.is_string()) throw ConfigError(std::string("Неверное значение ") + what + ": ожидается текст");
    return text::trim(v.get<std::string>());
  };

  if (json::truthy(patch.value("providers", Json()))) {
    const Json& providers = patch["providers"];
    if (!providers.is_object()) throw ConfigError("Неверное значение providers: ожидается объект");
    for (const auto& [id, change] : providers.items()) {
      if (!find_provider(id) || !change.is_object()) continue;
      Json& stored = next["providers"][id];
      if (!stored.is_object()) stored = Json::object();
      if (json::truthy(change.value("clear_key", Json())))
        stored["api_key"] = "";
      else if (json::truthy(change.value("api_key", Json())))
        stored["api_key"] = text::trim(as_text(change["api_key"]));
      if (change.contains("base_url")) stored["base_url"] = trimmed_or_empty(change["base_url"], "base_url");
      if (change.contains("model")) stored["model"] = trimmed_or_empty(change["model"], "model");
    }
  }

  if (json::truthy(patch.value("access", Json()))) {
    const Json& access = patch["access"];
    if (!access.is_object()) throw ConfigError("Неверное значение access: ожидается объект");
    for (const auto& [key, value] : access.items()) {
      if (key == "relay_key") {
        if (!json::truthy(value) || value == MASK) continue;
        if (!value.is_string()) throw ConfigError("Неверное значение relay_key: ожидается текст");
      }
      next["access"][key] = value;
    }
  }

  for (const char* name : {"server", "agent", "ui", "mcp"}) {
    auto it = patch.find(name);
    if (it == patch.end() || !it->is_object()) continue;
    for (const auto& [key, value] : it->items())
      if (key != "token") next[name][key] = value;
  }

  if (patch.contains("active_provider")) {
    const Json& active = patch["active_provider"];
    if (active.is_array() || active.is_object())
      throw ConfigError("Неверное значение active_provider: ожидается текст");
    if (active.is_string() && find_provider(active.get<std::string>())) next["active_provider"] = active;
  }

  if (auto it = patch.find("mcp"); it != patch.end() && it->is_object() && it->contains("enabled") &&
                                   !(*it)["enabled"].is_boolean())
    throw ConfigError("Неверное значение mcp.enabled: ожидается true или false");

  if (auto it = patch.find("agent"); it != patch.end() && it->is_object() && it->contains("safety_mode")) {
    const Json& mode = (*it)["safety_mode"];
    // A value already stored (by hand) may come back unchanged with the rest of the section.
    if (!is_safety_mode(mode) && mode != data_["agent"].value("safety_mode", Json()))
      throw ConfigError("Неверное значение safety_mode: ожидается strict, ask или off");
  }

  if (auto it = patch.find("agent"); it != patch.end() && it->is_object()) {
    for (const WholeSetting& setting : AGENT_WHOLE_SETTINGS) {
      if (!it->contains(setting.key)) continue;
      const Json& value = (*it)[setting.key];
      if (means_default(value)) continue;
      if (!in_range(setting, value)) {
        auto number = read_whole_number(value);
        throw ConfigError(std::string("Неверное значение ") + setting.key + ": ожидается целое число от " +
                          std::to_string(setting.min) + " до " + std::to_string(setting.max) +
                          (setting.min > 0 ? " (0 — по умолчанию)" : "") + ", получено " + (number ? std::to_string(*number) : json::compact(value)));
      }
      next["agent"][setting.key] = *read_whole_number(value);
    }
  }

  auto port = read_whole_number(next["server"].value("port", Json())).value_or(DEFAULT_PORT);
  if (!valid_port(port))
    throw ConfigError("Неверное значение port: ожидается целое число от 1 до 65535, получено " + std::to_string(port));
  next["server"]["port"] = port;
  ensure_mcp_token(next);

  data_ = std::move(next);
  save();
}

std::string Config::regenerate_token() {
  std::lock_guard guard(lock());
  std::string token = new_token();
  data_["server"]["token"] = token;
  save();
  return token;
}

std::string Config::regenerate_mcp_token() {
  std::lock_guard guard(lock());
  std::string token = new_token();
  data_["mcp"]["token"] = token;
  save();
  return token;
}

ResolvedProvider Config::provider(std::string_view pid) const {
  std::lock_guard guard(lock());
  const CatalogEntry& cat = provider_or_custom(pid);
  Json stored = Json::object();
  if (auto it = data_["providers"].find(pid); it != data_["providers"].end() && it->is_object()) stored = *it;
  std::string base_url = text_or_empty(stored.value("base_url", Json("")));
  if (base_url.empty()) base_url = cat.base_url;
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  std::string model = text_or_empty(stored.value("model", Json("")));
  if (model.empty()) model = cat.model;
  return {std::string(pid), cat.title, cat.protocol, text_or_empty(stored.value("api_key", Json(""))),
          base_url,         model,     cat.no_key};
}

std::pair<std::string, ResolvedProvider> Config::active_provider() const {
  std::lock_guard guard(lock());
  std::string id = text_or_empty(data_.value("active_provider", Json("")));
  if (!find_provider(id)) id = "openai";
  return {id, provider(id)};
}

}  // namespace velmora::config
