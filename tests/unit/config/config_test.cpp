#include <optional>
#include <tuple>

#include "config/secrets.hpp"
#include "fixture.hpp"
#include "platform/secrets.hpp"
#include "util/base64.hpp"

namespace velmora::config {
namespace {

TEST_F(ConfigFile, ReadsPartsOfTheWrongTypeAsDefaults) {
  write(R"({"server": "oops", "providers": {"openai": 5, "groq": {"api_key": 7, "model": "m"}},
            "agent": {"max_steps": 3}, "extra": [1]})");
  Config cfg(path_);
  Json data = cfg.data();
  EXPECT_EQ(data["server"]["port"], 8765);
  EXPECT_EQ(data["providers"]["openai"]["model"], "gpt-5.1");
  EXPECT_EQ(data["providers"]["groq"]["api_key"], "");
  EXPECT_EQ(data["providers"]["groq"]["model"], "m");
  EXPECT_EQ(data["agent"]["max_steps"], 3);
  EXPECT_EQ(data["extra"], Json::array({1}));
}

TEST_F(ConfigFile, ATopLevelThatIsNotAnObjectCountsAsEmpty) {
  write("[1, 2]");
  Config cfg(path_);
  EXPECT_EQ(cfg.token().size(), 32u);
  EXPECT_TRUE(on_disk().is_object());
}

TEST_F(ConfigFile, SecretsAreSealedOnDiskAndOpenedInMemory) {
  Config cfg(path_);
  cfg.update({{"providers", {{"anthropic", {{"api_key", "  sk-ant-secret-value  "}}}}},
              {"access", {{"relay_key", "relay-secret"}}}});
  std::string file = read_file(path_);
  EXPECT_EQ(file.find("sk-ant-secret-value"), std::string::npos);
  EXPECT_EQ(file.find("relay-secret"), std::string::npos);
  Json disk = on_disk();
  EXPECT_TRUE(disk["providers"]["anthropic"]["api_key"].get<std::string>().starts_with(platform::secret_prefix()));
  Config again(path_);
  EXPECT_EQ(again.provider("anthropic").api_key, "sk-ant-secret-value");
  EXPECT_EQ(again.get("access", "relay_key"), "relay-secret");
}

TEST(Secrets, UnprotectCases) {
  std::string sealed = protect("k");
  const std::string prefix(platform::secret_prefix());
  struct Case {
    std::string stored, clear;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"plain-key", "plain-key"},
           {sealed, "k"},
           {"dpapi:AQAAANCMnd8BFdERjHoAwE", ""},          // sealed elsewhere or damaged: cannot be opened
           {prefix + base64::encode("short"), ""},        // damaged
           {prefix + "***", ""},                          // not Base64
           {sealed.substr(0, sealed.size() - 4) + "AAA=", ""},  // tampered tag
       })
    EXPECT_EQ(unprotect(c.stored), c.clear) << c.stored;
  EXPECT_EQ(protect(""), "");
}

TEST_F(ConfigFile, UpdateRules) {
  Config cfg(path_);
  cfg.update({{"providers", {{"openai", {{"api_key", "sk-1"}}}}}});
  std::string token = cfg.token();

  cfg.update({{"providers",
               {{"openai", {{"api_key", ""}, {"base_url", " https://x/v1 "}, {"title", "ignored"}}},
                {"nosuch", {{"api_key", "zzz"}}},
                {"groq", "not an object"}}},
              {"server", {{"token", "stolen"}, {"port", "9000"}, {"new_key", 1}}},
              {"active_provider", "nosuch"},
              {"access", {{"relay_key", "•••"}, {"relay_url", "wss://r"}, {"custom", true}}},
              {"unknown_top", 1}});
  Json data = cfg.data();
  EXPECT_EQ(cfg.provider("openai").api_key, "sk-1");  // an empty key leaves the key unchanged
  EXPECT_EQ(data["providers"]["openai"]["base_url"], "https://x/v1");
  EXPECT_FALSE(data["providers"]["openai"].contains("title"));
  EXPECT_FALSE(data["providers"].contains("nosuch"));
  EXPECT_EQ(cfg.token(), token);
  EXPECT_EQ(data["server"]["port"], 9000);
  EXPECT_EQ(data["server"]["new_key"], 1);
  EXPECT_EQ(data["active_provider"], "openai");
  EXPECT_EQ(data["access"]["relay_url"], "wss://r");
  EXPECT_EQ(data["access"]["custom"], true);
  EXPECT_FALSE(data.contains("unknown_top"));
  EXPECT_EQ(on_disk()["server"]["port"], 9000);

  cfg.update({{"providers", {{"openai", {{"clear_key", true}, {"api_key", "ignored"}, {"model", nullptr}}}}},
              {"server", {{"port", "abc"}}},
              {"active_provider", "gemini"}});
  EXPECT_EQ(cfg.provider("openai").api_key, "");
  EXPECT_EQ(cfg.data()["providers"]["openai"]["model"], "");
  EXPECT_EQ(cfg.port(), 8765);
  EXPECT_EQ(cfg.active_provider().first, "gemini");

  cfg.update({{"server", {{"port", 8123.9}}}});
  EXPECT_EQ(cfg.port(), 8123);
}

TEST_F(ConfigFile, UpdateWithAPartOfTheWrongTypeFailsWithoutSaving) {
  Config cfg(path_);
  std::string before = read_file(path_);
  for (const Json& patch : {Json{{"providers", "x"}}, Json{{"access", Json::array({1})}},
                            Json{{"active_provider", Json::array({"openai"})}},
                            Json{{"providers", {{"openai", {{"model", 5}}}}}}, Json{{"mcp", {{"enabled", "yes"}}}}}) {
    EXPECT_THROW(cfg.update(patch), ConfigError) << patch;
    EXPECT_EQ(read_file(path_), before);
  }
}

// MCP access is off until the owner turns it on; it comes last in the file, and only a true turns it on.
TEST_F(ConfigFile, McpAccessIsOffByDefault) {
  Config cfg(path_);
  EXPECT_EQ(std::prev(on_disk().end()).key(), "mcp");
  EXPECT_EQ(on_disk()["mcp"], Json({{"enabled", false}}));
  EXPECT_FALSE(cfg.mcp_enabled());
  cfg.update({{"mcp", {{"enabled", true}}}});
  EXPECT_TRUE(cfg.mcp_enabled());
  write(R"({"server": {"token": "t"}, "mcp": {"enabled": "true", "later": 1}})");
  Config from_file(path_);
  EXPECT_FALSE(from_file.mcp_enabled());
  EXPECT_EQ(from_file.data()["mcp"]["later"], 1);  // unknown keys stay
}

// What the MCP bridge reads of the settings: the loopback address for a program listening everywhere,
// the port by the program's own rule, the MCP token (never the access token), and nothing without an
// access token or a file.
TEST_F(ConfigFile, LocalAccessOfTheBridge) {
  struct Case {
    const char* file;
    std::optional<std::tuple<std::string, int, std::string>> access;
  };
  for (const Case& c : {Case{R"({"server": {"host": "0.0.0.0", "port": 9001, "token": "t1"}, "mcp": {"token": "m1"}})",
                             {{"127.0.0.1", 9001, "m1"}}},
                        Case{R"({"server": {"host": "192.168.1.5", "port": "70000", "token": "t2"}})", {{"192.168.1.5", 8765, ""}}},
                        Case{R"({"server": {"token": "t3"}, "mcp": {"token": 5}})", {{"127.0.0.1", 8765, ""}}},
                        Case{R"({"server": {"port": 9001}, "mcp": {"token": "m4"}})", std::nullopt}, Case{"not json", std::nullopt}}) {
    write(c.file);
    auto access = read_local_access(path_);
    ASSERT_EQ(access.has_value(), c.access.has_value()) << c.file;
    if (access) {
      EXPECT_EQ(std::tie(access->host, access->port, access->mcp_token), *c.access) << c.file;
    }
  }
  std::filesystem::remove(path_);
  EXPECT_FALSE(read_local_access(path_));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// MCP clients' token: made when MCP is enabled (at load or by an update), kept from then on, never the
// access token, and out of reach of a patch.
TEST_F(ConfigFile, McpTokenIsMadeWhenMcpIsEnabledAndKept) {
  struct Case {
    const char* file;
    bool made;         // a new token is made at load
    const char* kept;  // or the stored one stays ("" for none)
  };
  for (const Case& c : {Case{R"({"server": {"token": "t"}, "mcp": {"enabled": true}})", true, ""},
                        Case{R"({"server": {"token": "t"}, "mcp": {"enabled": true, "token": ""}})", true, ""},
                        Case{R"({"server": {"token": "t"}, "mcp": {"enabled": true, "token": "t"}})", true, ""},
                        Case{R"({"server": {"token": "t"}, "mcp": {"enabled": false, "token": "t"}})", true, ""},
                        Case{R"({"server": {"token": "t"}, "mcp": {"enabled": true, "token": ["m"]}})", true, ""},
                        Case{R"({"server": {"token": "t"}, "mcp": {"enabled": true, "token": "m"}})", false, "m"},
                        Case{R"({"server": {"token": "t"}, "mcp": {"enabled": false, "token": "m"}})", false, "m"},
                        Case{R"({"server": {"token": "t"}, "mcp": {"enabled": false}})", false, ""}}) {
    write(c.file);
    Config cfg(path_);
    const std::string token = cfg.mcp_token();
    if (c.made) {
      EXPECT_EQ(token.size(), 32u) << c.file;
      EXPECT_NE(token, cfg.token()) << c.file;
    } else {
      EXPECT_EQ(token, c.kept) << c.file;
    }
    EXPECT_EQ(on_disk()["mcp"].value("token", Json("")), token) << c.file;  // as it is in memory
  }

  write(R"({"server": {"token": "t"}})");
  Config cfg(path_);
  EXPECT_EQ(cfg.mcp_token(), "");
  cfg.update({{"mcp", {{"enabled", true}, {"token", "chosen"}}}});
  const std::string made = cfg.mcp_token();
  EXPECT_EQ(made.size(), 32u);
  EXPECT_EQ(cfg.public_view()["mcp"]["token"], made);  // shown to the owner's clients, as the access token is
  cfg.update({{"mcp", {{"enabled", false}, {"token", "chosen"}}}});
  EXPECT_EQ(cfg.mcp_token(), made);
  const std::string fresh = cfg.regenerate_mcp_token();
  EXPECT_NE(fresh, made);
  EXPECT_EQ(Config(path_).mcp_token(), fresh);
  EXPECT_EQ(cfg.token(), "t");
}

TEST_F(ConfigFile, PortOutsideTheRangeIsRefusedAndNothingOfThePatchStays) {
  Config cfg(path_);
  cfg.update({{"server", {{"port", 9000}}}});
  std::string before = read_file(path_);
  for (const Json& port : {Json(70000), Json(65536), Json(0), Json(-1), Json("70000"), Json(1e12)}) {
    Json patch = {{"agent", {{"language", "en"}}}, {"server", {{"port", port}}}};
    try {
      cfg.update(patch);
      ADD_FAILURE() << "accepted " << port;
    } catch (const ConfigError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("Неверное значение port: ожидается целое число от 1 до 65535"))
          << e.what();
    }
    EXPECT_EQ(read_file(path_), before) << port;
    EXPECT_EQ(cfg.port(), 9000) << port;
    EXPECT_EQ(cfg.get("agent", "language"), "ru") << port;  // the rest of a refused patch is not kept
  }
  for (int port : {1, 65535}) {
    cfg.update({{"server", {{"port", port}}}});
    EXPECT_EQ(cfg.port(), port);
  }
}

TEST_F(ConfigFile, AFilePortOutsideTheRangeReadsAsTheDefault) {
  for (const char* port : {"70000", "0", "-5", "\"99999\""}) {
    write(std::string(R"({"server": {"port": )") + port + "}}");
    Config cfg(path_);
    EXPECT_EQ(cfg.port(), 8765) << port;
    EXPECT_EQ(cfg.data()["server"]["port"], 8765) << port;  // what clients are shown agrees
    cfg.update({{"agent", {{"language", "en"}}}});          // and other changes still save
    EXPECT_EQ(on_disk()["server"]["port"], 8765) << port;
  }
}

// Each whole-number setting of the agent keeps its range: an update outside it is refused whole, and a
// file's value outside it reads as the default.
TEST_F(ConfigFile, AgentWholeNumbersOutsideTheirRangeAreRefused) {
  struct Case {
    const char* key;
    Json refused, kept;
    const char* range;
  };
  Config cfg(path_);
  std::string before = read_file(path_);
  for (const Case& c : {Case{"screenshot_width", Json(1e12), Json(2560), "от 320 до 2560"},
                        Case{"screenshot_width", Json(-1), Json("320"), "от 320 до 2560"},
                        Case{"screenshot_width", Json("wide"), Json(1024.0), "от 320 до 2560"},
                        Case{"max_steps", Json(1001), Json(1), "от 1 до 1000"},
                        Case{"max_tokens", Json(9223372036854775807LL), Json(1000000), "от 1 до 1000000"},
                        Case{"keep_screenshots", Json(101), Json(0), "от 0 до 100"},
                        Case{"keep_screenshots", Json(-1), Json(100), "от 0 до 100"},
                        Case{"control_idle_seconds", Json(3601), Json(0), "от 0 до 3600"},
                        Case{"control_idle_seconds", Json(-5), Json(5), "от 0 до 3600"}}) {
    try {
      cfg.update({{"agent", {{"language", "en"}, {c.key, c.refused}}}});
      ADD_FAILURE() << "accepted " << c.key << " " << c.refused;
    } catch (const ConfigError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(std::string("Неверное значение ") + c.key +
                                                    ": ожидается целое число " + c.range))
          << e.what();
    }
    EXPECT_EQ(read_file(path_), before) << c.key;
    cfg.update({{"agent", {{c.key, c.kept}}}});
    EXPECT_EQ(cfg.get("agent", c.key), *read_whole_number(c.kept)) << c.key;
    EXPECT_TRUE(on_disk()["agent"][c.key].is_number_integer()) << c.key;
    before = read_file(path_);
  }
  for (const Json& unset : {Json(0), Json(""), Json(nullptr)}) {
    cfg.update({{"agent", {{"screenshot_width", unset}}}});
    EXPECT_EQ(cfg.agent().screenshot_width, 1280) << unset;
  }

  write(R"({"agent": {"screenshot_width": 1e12, "max_steps": -3, "max_tokens": "lots", "keep_screenshots": 101}})");
  Config from_file(path_);
  EXPECT_EQ(from_file.data()["agent"]["screenshot_width"], 1280);
  EXPECT_EQ(from_file.data()["agent"]["max_steps"], 60);
  EXPECT_EQ(from_file.data()["agent"]["max_tokens"], 8192);
  EXPECT_EQ(from_file.data()["agent"]["keep_screenshots"], 3);
}

TEST_F(ConfigFile, UnknownSafetyModeIsRefused) {
  Config cfg(path_);
  for (const char* mode : {"strict", "off", "ask"}) {
    cfg.update({{"agent", {{"safety_mode", mode}}}});
    EXPECT_EQ(cfg.get("agent", "safety_mode"), mode);
  }
  for (const Json& mode : {Json("never"), Json("ASK"), Json(nullptr), Json(0), Json::array()}) {
    try {
      cfg.update({{"agent", {{"safety_mode", mode}}}});
      ADD_FAILURE() << "accepted " << mode;
    } catch (const ConfigError& e) {
      EXPECT_STREQ(e.what(), "Неверное значение safety_mode: ожидается strict, ask или off");
    }
    EXPECT_EQ(cfg.get("agent", "safety_mode"), "ask");
  }
  // A value a file already holds may come back unchanged with the rest of the section.
  write(R"({"agent": {"safety_mode": "paranoid"}})");
  Config hand_written(path_);
  hand_written.update({{"agent", {{"safety_mode", "paranoid"}, {"max_steps", 5}}}});
  EXPECT_EQ(hand_written.get("agent", "max_steps"), 5);
}

TEST_F(ConfigFile, PublicViewHidesKeysWithHints) {
  Config cfg(path_);
  cfg.update({{"providers",
               {{"openai", {{"api_key", "sk-abcdefghijklm"}}},  // 15 characters
                {"groq", {{"api_key", "abc"}}}}},
              {"access", {{"relay_key", "r"}}}});
  Json view = cfg.public_view();
  Json openai = view["providers"]["openai"];
  EXPECT_EQ(openai["api_key"], "");
  EXPECT_EQ(openai["has_key"], true);
  EXPECT_EQ(openai["api_key_hint"], "sk-a…jklm");
  EXPECT_EQ(openai["title"], "OpenAI (ChatGPT)");
  EXPECT_EQ(openai["default_base_url"], "https://api.openai.com/v1");
  EXPECT_EQ(openai["suggested_models"].size(), 6u);
  EXPECT_EQ(view["providers"]["groq"]["api_key_hint"], "•••");
  EXPECT_EQ(view["providers"]["gemini"]["api_key_hint"], "");
  EXPECT_EQ(view["providers"]["gemini"]["has_key"], false);
  EXPECT_EQ(view["providers"]["ollama"]["no_key"], true);
  EXPECT_EQ(view["access"]["relay_key"], "•••");
  EXPECT_EQ(view["server"]["token"], cfg.token());
  std::vector<std::string> keys;
  for (auto& [key, value] : openai.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"api_key", "base_url", "model", "has_key", "api_key_hint", "title",
                                            "protocol", "default_base_url", "suggested_models", "key_url",
                                            "no_key"}));
}

TEST_F(ConfigFile, RegeneratedTokenIsSaved) {
  Config cfg(path_);
  std::string old_token = cfg.token();
  std::string token = cfg.regenerate_token();
  EXPECT_NE(token, old_token);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(on_disk()["server"]["token"], token);
}

TEST(LocalIps, HomeNetworkFirstThenAsText) {
  std::vector<std::string> ips = {"10.0.0.5", "192.168.1.9", "172.16.0.1", "192.168.1.10"};
  sort_local_ips(ips);
  EXPECT_EQ(ips, (std::vector<std::string>{"192.168.1.10", "192.168.1.9", "10.0.0.5", "172.16.0.1"}));
  for (const auto& ip : local_ips()) EXPECT_FALSE(ip.starts_with("127.")) << ip;
}

}  // namespace
}  // namespace velmora::config
