#include "fixture.hpp"

namespace velmora::config {
namespace {

TEST(Catalog, ThirteenProvidersInOrder) {
  std::vector<std::string> ids;
  for (const auto& p : PROVIDERS()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"openai", "anthropic", "gemini", "deepseek", "xai", "mistral", "groq",
                                           "openrouter", "together", "yandex", "ollama", "lmstudio", "custom"}));
  for (const auto& p : PROVIDERS()) {
    if (!p.base_url.empty() && !p.no_key) {
      EXPECT_TRUE(p.base_url.starts_with("https://")) << p.id;
    }
  }
}

TEST_F(ConfigFile, ProviderResolution) {
  write(R"({"active_provider": "bogus", "providers": {
      "groq": {"api_key": "k", "base_url": "http://127.0.0.1:9/v1///", "model": ""},
      "mine": {"base_url": "http://h/v1", "model": "m"}}})");
  Config cfg(path_);
  auto [id, active] = cfg.active_provider();
  EXPECT_EQ(id, "openai");
  EXPECT_EQ(active.base_url, "https://api.openai.com/v1");

  ResolvedProvider groq = cfg.provider("groq");
  EXPECT_EQ(groq.base_url, "http://127.0.0.1:9/v1");
  EXPECT_EQ(groq.model, "llama-3.3-70b-versatile");
  EXPECT_EQ(groq.api_key, "k");

  ResolvedProvider unknown = cfg.provider("nowhere");
  EXPECT_EQ(unknown.id, "nowhere");
  EXPECT_EQ(unknown.title, "Свой сервер (OpenAI-совместимый)");
  EXPECT_EQ(unknown.protocol, "openai");
  EXPECT_EQ(unknown.base_url, "");
  EXPECT_FALSE(unknown.no_key);

  ResolvedProvider mine = cfg.provider("mine");  // stored, but not a catalog id: the custom entry
  EXPECT_EQ(mine.base_url, "http://h/v1");
  EXPECT_EQ(mine.model, "m");

  EXPECT_TRUE(cfg.provider("ollama").no_key);
  EXPECT_TRUE(cfg.provider("lmstudio").model.empty());
}

}  // namespace
}  // namespace velmora::config
