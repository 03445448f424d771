// UI Automation's control type ids to the names that the element tools compare against.
#include <gtest/gtest.h>

#include <uiautomationclient.h>

#include <set>

#include "platform/win32/control_types.hpp"

namespace velmora::platform::win32 {
namespace {

TEST(ControlTypes, EveryIdHasItsOwnNameWithoutSuffix) {
  std::set<std::string> names;
  // The ids run without a gap from Button (50000) to AppBar (50040), so counting up reaches each
  // one; an id without a name would fail the first check.
  for (long id = UIA_ButtonControlTypeId; id <= UIA_AppBarControlTypeId; ++id) {
    const std::string name = control_type_name(id);
    EXPECT_FALSE(name.empty()) << id;
    EXPECT_EQ(name.find("ControlType"), std::string::npos) << name;
    // The insert reports false when an earlier id already gave this name.
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
  }
  // Ids outside the range give an empty string.
  EXPECT_EQ(control_type_name(UIA_AppBarControlTypeId + 1), "");
  EXPECT_EQ(control_type_name(0), "");
}

TEST(ControlTypes, TheNamesTheToolsLookFor) {
  // Two swapped names would still pass the uniqueness test, so these are tied to their ids.
  const struct {
    long id;
    const char* name;
  } cases[] = {
      {UIA_EditControlTypeId, "Edit"},         {UIA_DocumentControlTypeId, "Document"},
      {UIA_TextControlTypeId, "Text"},         {UIA_HyperlinkControlTypeId, "Hyperlink"},
      {UIA_ButtonControlTypeId, "Button"},     {UIA_SplitButtonControlTypeId, "SplitButton"},
      {UIA_MenuItemControlTypeId, "MenuItem"}, {UIA_ListItemControlTypeId, "ListItem"},
  };
  for (const auto& c : cases) EXPECT_EQ(control_type_name(c.id), c.name) << c.id;
}

}  // namespace
}  // namespace velmora::platform::win32
