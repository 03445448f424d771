#pragma once
// The registered tools in the shapes of the three model API families, in registry order.
#include "util/json.hpp"

namespace velmora::tools {

// [{"type": "function", "function": {"name", "description", "parameters"}}, ...]
Json openai_tools();
// [{"name", "description", "input_schema"}, ...]
Json anthropic_tools();
// [{"function_declarations": [{"name", "description", "parameters": gemini schema}, ...]}]
Json gemini_tools();
// A copy of a JSON Schema in the subset Gemini accepts.
Json gemini_schema(const Json& schema);

}  // namespace velmora::tools
