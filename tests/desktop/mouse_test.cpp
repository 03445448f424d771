// The mouse tools against the event recorder: what a real X client receives.
#include <gtest/gtest.h>

#include "desktop_testing.hpp"
#include "platform/input.hpp"
#include "tools/base/base.hpp"

namespace velmora::tools {
namespace {

using Events = std::vector<std::string>;
using namespace velmora::testing;

class MouseTools : public ::testing::Test {
 protected:
  void SetUp() override {
    register_tools_once();
    recorder.events();  // whatever the start left behind
  }
  Recorder recorder;
};

TEST_F(MouseTools, ClicksWithEachButtonAndDoubleClicks) {
  EXPECT_EQ(run_tool("mouse_click", {{"x", 100}, {"y", 200}}).text, "left click at (100,200)");
  EXPECT_EQ(recorder.events(), (Events{"press 1 100 200", "release 1 100 200"}));

  EXPECT_EQ(run_tool("mouse_click", {{"x", 10}, {"y", 20}, {"double", true}}).text, "left double click at (10,20)");
  EXPECT_EQ(recorder.events(), (Events{"press 1 10 20", "release 1 10 20", "press 1 10 20", "release 1 10 20"}));

  EXPECT_EQ(run_tool("mouse_click", {{"x", "30"}, {"y", 40.9}, {"button", "right"}}).text, "right click at (30,40)");
  EXPECT_EQ(recorder.events(), (Events{"press 3 30 40", "release 3 30 40"}));

  EXPECT_EQ(run_tool("mouse_click", {{"x", 5}, {"y", 6}, {"button", ""}}).text, " click at (5,6)");
  EXPECT_EQ(recorder.events(), (Events{"press 1 5 6", "release 1 5 6"}));

  EXPECT_EQ(run_tool("mouse_click", {{"x", 7}, {"y", 8}, {"button", "middle"}}).text, "middle click at (7,8)");
  EXPECT_EQ(recorder.events(), (Events{"press 2 7 8", "release 2 7 8"}));
}

TEST_F(MouseTools, BadArgumentsMoveNothing) {
  platform::move_pointer(11, 12);
  recorder.events();
  for (const Json& args : {Json{{"x", 100}}, Json{{"x", 100}, {"y", "abc"}}, Json{{"x", 100}, {"y", 1}, {"button", "side"}}}) {
    const ToolResult result = run_tool("mouse_click", args);
    EXPECT_TRUE(result.is_error) << json::compact(args);
    EXPECT_TRUE(result.text.starts_with("Неверные аргументы для mouse_click: ")) << result.text;
  }
  EXPECT_EQ(recorder.events(true), Events{});
  EXPECT_EQ(platform::pointer_position().x, 11);
}

TEST_F(MouseTools, MovesAndDragsSpreadOverTheirDuration) {
  EXPECT_EQ(run_tool("mouse_move", {{"x", 300}, {"y", 400}}).text, "pointer at (300,400)");
  const Events moved = recorder.events(true);
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(moved.back(), "motion 300 400");
  EXPECT_GT(moved.size(), 3u) << "a move of 0.1 s goes through intermediate positions";

  EXPECT_EQ(run_tool("mouse_drag", {{"x1", 100}, {"y1", 100}, {"x2", 400}, {"y2", 300}, {"duration", 0.05}}).text,
            "dragged (100,100) -> (400,300)");
  const Events dragged = recorder.events(true);
  const auto press = std::find(dragged.begin(), dragged.end(), "press 1 100 100");
  const auto release = std::find(dragged.begin(), dragged.end(), "release 1 400 300");
  ASSERT_NE(press, dragged.end());
  ASSERT_NE(release, dragged.end());
  EXPECT_EQ(release + 1, dragged.end());
  // At least 0.2 s of movement in 10 ms steps, however short the requested duration.
  EXPECT_GE(std::count_if(press, release, [](const std::string& e) { return e.starts_with("motion "); }), 15);
}

TEST_F(MouseTools, ScrollsWhereThePointerIsOrMovesFirst) {
  platform::move_pointer(200, 250);
  recorder.events();
  EXPECT_EQ(run_tool("mouse_scroll", {{"amount", -5}}).text, "scrolled -5");
  Events down;
  for (int i = 0; i < 5; ++i) down.insert(down.end(), {"press 5 200 250", "release 5 200 250"});
  EXPECT_EQ(recorder.events(), down);

  EXPECT_EQ(run_tool("mouse_scroll", {{"amount", 2}, {"x", 70}}).text, "scrolled 2");
  EXPECT_EQ(recorder.events(), (Events{"press 4 200 250", "release 4 200 250", "press 4 200 250", "release 4 200 250"}));

  EXPECT_EQ(run_tool("mouse_scroll", {{"amount", 1}, {"x", 50}, {"y", 60}}).text, "scrolled 1");
  EXPECT_EQ(recorder.events(), (Events{"press 4 50 60", "release 4 50 60"}));
}

}  // namespace
}  // namespace velmora::tools
