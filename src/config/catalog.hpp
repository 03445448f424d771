#pragma once
// The built-in catalog of model providers.
#include <string>
#include <vector>

namespace velmora::config {

struct CatalogEntry {
  std::string id;
  std::string title;
  std::string protocol;  // "openai", "anthropic" or "gemini"
  std::string base_url;
  std::string model;
  std::vector<std::string> models;
  std::string key_url;
  bool no_key = false;
};

// Every provider, in catalog order.
const std::vector<CatalogEntry>& PROVIDERS();
// The entry of `id`, or nullptr when the catalog has no such id.
const CatalogEntry* find_provider(std::string_view id);
// The entry of `id`, or the "custom" entry for an id the catalog does not hold.
const CatalogEntry& provider_or_custom(std::string_view id);

// A provider's settings joined with its catalog entry: the input of the adapter factory.
struct ResolvedProvider {
  std::string id;
  std::string title;
  std::string protocol;
  std::string api_key;
  std::string base_url;
  std::string model;
  bool no_key = false;
};

}  // namespace velmora::config
