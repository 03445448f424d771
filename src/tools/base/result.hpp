#pragma once
// The result of one tool call.
#include <string>
#include <utility>

#include "util/json.hpp"

namespace velmora::tools {

struct ToolResult {
  // What the model receives as the tool's output.
  std::string text;
  // Image records {"media_type": ..., "data": standard Base64}.
  Json images = Json::array();
  bool is_error = false;
  // Extra facts for the clients (shown in the result event, never sent to the model).
  Json meta = Json::object();

  ToolResult() = default;
  // A plain text result: `return "done";` works in a tool function.
  ToolResult(std::string text_) : text(std::move(text_)) {}  // NOLINT(google-explicit-constructor)
  ToolResult(const char* text_) : text(text_) {}             // NOLINT(google-explicit-constructor)

  static ToolResult error(std::string text_) {
    ToolResult result(std::move(text_));
    result.is_error = true;
    return result;
  }
};

}  // namespace velmora::tools
