// The volume and media tools press the multimedia keys: what the event recorder receives.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_testing.hpp"
#include "tools/base/base.hpp"

namespace velmora::tools {
namespace {

using Events = std::vector<std::string>;

std::size_t count(const Events& events, const std::string& event) {
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
}

TEST(MediaKeys, VolumeSetsTheLevelFromTheBottomInStepsOfTwo) {
  testing::register_tools_once();
  testing::Recorder recorder;
  recorder.events();
  EXPECT_EQ(run_tool("volume", {{"action", "set"}, {"level", 51}}).text, "volume \u2248 51%");
  Events events = recorder.events();
  EXPECT_EQ(count(events, "key-down XF86AudioLowerVolume 0x1008ff11"), 50u);
  EXPECT_EQ(count(events, "key-down XF86AudioRaiseVolume 0x1008ff13"), 26u);
  EXPECT_EQ(count(events, "key-up XF86AudioRaiseVolume 0x1008ff13"), 26u);
  // Every step down comes before the first step up.
  const auto first_up = std::find(events.begin(), events.end(), "key-down XF86AudioRaiseVolume 0x1008ff13");
  EXPECT_EQ(std::count(first_up, events.end(), "key-down XF86AudioLowerVolume 0x1008ff11"), 0);
  EXPECT_EQ(run_tool("volume", {{"action", "set"}, {"level", 150}}).text, "volume \u2248 100%");
  EXPECT_EQ(count(recorder.events(), "key-down XF86AudioRaiseVolume 0x1008ff13"), 50u);
}

TEST(MediaKeys, EachActionPressesAndReleasesItsKey) {
  testing::register_tools_once();
  testing::Recorder recorder;
  recorder.events();
  const auto pressed = [](const std::string& key, int times) {
    Events events;
    for (int i = 0; i < times; ++i) events.insert(events.end(), {"key-down " + key, "key-up " + key});
    return events;
  };
  const struct {
    const char* tool;
    const char* action;
    const char* result;
    Events events;
  } cases[] = {
      {"volume", "up", "volume up (+10%)", pressed("XF86AudioRaiseVolume 0x1008ff13", 5)},
      {"volume", "louder", "volume down (-10%)", pressed("XF86AudioLowerVolume 0x1008ff11", 5)},
      {"volume", "mute", "mute toggled", pressed("XF86AudioMute 0x1008ff12", 1)},
      {"media", "play_pause", "media play_pause", pressed("XF86AudioPlay 0x1008ff14", 1)},
      {"media", "next", "media next", pressed("XF86AudioNext 0x1008ff17", 1)},
      {"media", "previous", "media previous", pressed("XF86AudioPrev 0x1008ff16", 1)},
      {"media", "stop", "media stop", pressed("XF86AudioStop 0x1008ff15", 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_tool(c.tool, {{"action", c.action}}).text, c.result) << c.tool << " " << c.action;
    EXPECT_EQ(recorder.events(), c.events) << c.tool << " " << c.action;
  }
  EXPECT_TRUE(run_tool("media", {{"action", "rewind"}}).is_error);
  EXPECT_EQ(recorder.events(), Events{});
}

}  // namespace
}  // namespace velmora::tools
