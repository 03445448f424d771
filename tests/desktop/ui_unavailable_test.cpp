// Wine has no UI Automation: the element tools, given a real window, give their error result saying so.
#include <gtest/gtest.h>

#include "desktop_testing.hpp"
#include "tools/base/base.hpp"

namespace velmora::tools {
namespace {

TEST(UiToolsWithoutUiAutomation, EachToolSaysUiAutomationIsNotAvailable) {
  testing::register_tools_once();
  testing::Recorder recorder;  // the window the tools are given; the lookup finds it, the tree is missing
  const std::string window = "Velmora event recorder";
  const struct {
    const char* tool;
    Json args;
  } cases[] = {
      {"ui_tree", {{"window", window}}},
      {"ui_click", {{"window", window}, {"name", "OK"}}},
      {"window_text", {{"window", window}, {"include_labels", false}}},
  };
  for (const auto& c : cases) {
    const ToolResult result = run_tool(c.tool, c.args);
    EXPECT_TRUE(result.is_error) << c.tool;
    EXPECT_EQ(result.text, "Ошибка инструмента " + std::string(c.tool) +
                               ": runtime_error: UI Automation is not available on this system\n  in tool " + c.tool);
  }
}

}  // namespace
}  // namespace velmora::tools
