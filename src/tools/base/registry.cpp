#include "tools/base/registry.hpp"

namespace velmora::tools {

Registry REGISTRY;

const Param* ToolSpec::find_param(std::string_view param_name) const {
  for (const Param& p : params)
    if (p.name == param_name) return &p;
  return nullptr;
}

void Registry::add(ToolSpec spec) {
  auto it = index_.find(spec.name);
  if (it != index_.end()) {
    tools_[it->second] = std::move(spec);
    return;
  }
  index_.emplace(spec.name, tools_.size());
  tools_.push_back(std::move(spec));
}

const ToolSpec* Registry::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &tools_[it->second];
}

void Registry::clear() {
  tools_.clear();
  index_.clear();
}

Json schema_of(const std::vector<Param>& params) {
  Json schema = Json::object();
  Json properties = Json::object();
  Json required = Json::array();
  for (const Param& p : params) {
    properties[p.name] = p.schema.is_null() ? Json::object() : p.schema;
    if (p.required()) required.push_back(p.name);
  }
  // The order of the members follows the normalisation of a hand-written schema: a declared
  // "required" list stands before the added "type"; an empty one is added after it.
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = required;
  schema["type"] = "object";
  if (required.empty()) schema["required"] = Json::array();
  schema["additionalProperties"] = false;
  return schema;
}

void tool(ToolSpec spec) {
  spec.parameters = schema_of(spec.params);
  if (spec.title.empty()) spec.title = spec.name;
  REGISTRY.add(std::move(spec));
}

Json tool_titles() {
  Json titles = Json::object();
  for (const ToolSpec& spec : REGISTRY) titles[spec.name] = spec.title;
  return titles;
}

}  // namespace velmora::tools
