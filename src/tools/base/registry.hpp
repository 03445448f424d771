#pragma once
// The registry of tools: what the model may call, in the order the models see the tools.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/base/args.hpp"
#include "tools/base/result.hpp"
#include "util/json.hpp"

namespace velmora::tools {

using ToolFunction = std::function<ToolResult(const Args&)>;
// Given the call's arguments exactly as the model sent them, the reason why this call is dangerous,
// or empty text.
using Assessment = std::function<std::string(const Json&)>;
// Given the call's arguments exactly as the model sent them, the risk level (0..3) of this call.
using RiskOf = std::function<int(const Json&)>;

struct ToolSpec {
  std::string name{};
  std::string description{};  // English, for the model
  std::vector<Param> params{};  // in schema order
  ToolFunction func{};
  int risk = 1;                 // 0..3
  bool gui = false;             // run on the GUI executor
  Assessment assess{};          // optional
  RiskOf risk_of{};             // optional: for a tool whose risk depends on its arguments; replaces `risk`
  std::string title{};          // Russian, for the user; the name when empty
  // The normalised JSON Schema built from `params` at registration.
  Json parameters{};

  const Param* find_param(std::string_view param_name) const;
};

// Tools in registration order, found by name. Filled at start-up, read-only afterwards.
class Registry {
 public:
  // Stores the tool; a second tool of the same name replaces the first in its place.
  void add(ToolSpec spec);
  const ToolSpec* find(std::string_view name) const;
  std::size_t size() const { return tools_.size(); }
  auto begin() const { return tools_.begin(); }
  auto end() const { return tools_.end(); }
  // Tests only.
  void clear();

 private:
  std::vector<ToolSpec> tools_;
  std::unordered_map<std::string, std::size_t> index_;
};

extern Registry REGISTRY;

// Builds the schema {"properties": ..., "required": [...], "type": "object", "additionalProperties": false}
// from the parameter declarations, fills in the title and registers the tool.
void tool(ToolSpec spec);

// The parameter schema of declarations, normalised ("required" only lists parameters without default).
Json schema_of(const std::vector<Param>& params);

// Tool name -> title, in registry order.
Json tool_titles();

}  // namespace velmora::tools
