#include <gtest/gtest.h>

#include <functional>

#include "config/config.hpp"

namespace velmora::config {
namespace {

// Every typed setting read from an empty section gives the default of the settings tree.
TEST(AgentSettings, AnEmptySectionGivesTheDefaultsOfTheTree) {
  const Json tree = DEFAULT_CONFIG()["agent"];
  for (const Json& empty : {Json::object(), Json(), Json::array()}) {
    const AgentSettings s = read_agent_settings(empty);
    EXPECT_EQ(s.safety_mode, SafetyMode::ask) << empty;
    EXPECT_EQ(s.max_steps, tree["max_steps"]) << empty;
    EXPECT_EQ(s.max_tokens, tree["max_tokens"]) << empty;
    EXPECT_EQ(s.screenshot_width, tree["screenshot_width"]) << empty;
    EXPECT_EQ(s.screenshot_width, DEFAULT_SCREENSHOT_WIDTH) << empty;
    EXPECT_EQ(s.effort, tree["effort"]) << empty;
    EXPECT_EQ(s.fallbacks, tree["fallbacks"]) << empty;
    EXPECT_EQ(s.language, tree["language"].get<std::string>()) << empty;
    EXPECT_EQ(s.extra_instructions, tree["extra_instructions"].get<std::string>()) << empty;
  }
}

// Values a file may hold, one line per setting: how each reads.
TEST(AgentSettings, StoredValuesReadAsTheProgramActsOnThem) {
  struct Case {
    Json section;
    std::function<bool(const AgentSettings&)> reads;
    const char* what;
  };
  const Case cases[] = {
      {{{"safety_mode", "strict"}}, [](auto& s) { return s.safety_mode == SafetyMode::strict; }, "strict"},
      {{{"safety_mode", "off"}}, [](auto& s) { return s.safety_mode == SafetyMode::off; }, "off"},
      {{{"safety_mode", "OFF"}}, [](auto& s) { return s.safety_mode == SafetyMode::ask; }, "unknown mode asks"},
      {{{"safety_mode", nullptr}}, [](auto& s) { return s.safety_mode == SafetyMode::ask; }, "null mode asks"},
      {{{"max_steps", "12"}}, [](auto& s) { return s.max_steps == 12; }, "steps as text"},
      {{{"max_steps", 0}}, [](auto& s) { return s.max_steps == 60; }, "0 steps: default"},
      {{{"max_tokens", 2048.7}}, [](auto& s) { return s.max_tokens == 2048; }, "tokens cut to whole"},
      {{{"max_tokens", 2000000}}, [](auto& s) { return s.max_tokens == 8192; }, "tokens outside range"},
      {{{"screenshot_width", ""}}, [](auto& s) { return s.screenshot_width == 1280; }, "empty width"},
      {{{"screenshot_width", 2560}}, [](auto& s) { return s.screenshot_width == 2560; }, "widest"},
      {{{"screenshot_width", 319}}, [](auto& s) { return s.screenshot_width == 1280; }, "too narrow"},
      {{{"effort", " high "}}, [](auto& s) { return s.effort == "high"; }, "effort trimmed"},
      {{{"effort", 3}}, [](auto& s) { return s.effort.empty(); }, "effort not text"},
      {{{"fallbacks", nullptr}}, [](auto& s) { return !s.fallbacks; }, "null fallbacks"},
      {{{"fallbacks", false}}, [](auto& s) { return !s.fallbacks; }, "no fallbacks"},
      {{{"language", nullptr}}, [](auto& s) { return s.language == "ru"; }, "null language"},
      {{{"language", 5}}, [](auto& s) { return !s.language; }, "language not text"},
      {{{"extra_instructions", "be brief"}}, [](auto& s) { return s.extra_instructions == "be brief"; }, "extra"},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.reads(read_agent_settings(c.section))) << c.what;
  EXPECT_THROW(read_agent_settings({{"max_steps", "lots"}}), std::invalid_argument);
  EXPECT_THROW(read_agent_settings({{"screenshot_width", true}}), std::invalid_argument);
}

TEST(AccessSettings, TextsThatAreNotTextReadAsEmpty) {
  const AccessSettings s = read_access_settings(
      {{"cloudflare", true}, {"relay_url", "wss://r.example/"}, {"relay_id", 7}, {"tunnel_domain", "t.example"}});
  EXPECT_TRUE(s.cloudflare);
  EXPECT_EQ(s.relay_url, "wss://r.example/");
  EXPECT_EQ(s.relay_id, "");
  EXPECT_EQ(s.relay_key, "");
  EXPECT_EQ(s.cloudflared_url, "");
  EXPECT_EQ(s.tunnel_domain, "t.example");
  EXPECT_FALSE(read_access_settings(Json::object()).cloudflare);
}

}  // namespace
}  // namespace velmora::config
