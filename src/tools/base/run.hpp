#pragma once
// Running one tool call and rating its risk.
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "tools/base/args.hpp"
#include "tools/base/result.hpp"
#include "util/json.hpp"

namespace velmora::tools {

inline constexpr std::chrono::seconds TOOL_TIMEOUT{600};

// Runs one call on the tool's executor and waits for it, at most `limit` from submission. Never throws:
// an unknown tool, arguments that cannot be bound, a failure inside the tool and the time-out all give
// a result with is_error set. Blocks: call it from a worker thread, never from the GUI executor's own.
ToolResult run_tool(std::string_view name, const Json& args, const CallContext& context,
                    std::chrono::milliseconds limit = TOOL_TIMEOUT);
// A call in the context of the default settings.
inline ToolResult run_tool(std::string_view name, const Json& args, std::chrono::milliseconds limit = TOOL_TIMEOUT) {
  return run_tool(name, args, CallContext{}, limit);
}

// (risk level 0..3, reason): the tool's risk (or the call's own, for a tool with risk_of), raised to at
// least 3 with the reason when its assessment finds this call dangerous. An unknown tool gives (0, "").
std::pair<int, std::string> assess_risk(std::string_view name, const Json& args);

}  // namespace velmora::tools
