#include "platform/win32/control_types.hpp"

#include <uiautomationclient.h>

#include <utility>

namespace velmora::platform::win32 {

std::string control_type_name(long id) {
  // Each name beside its id macro, so that no entry can slip onto its neighbour's id.
  static constexpr std::pair<long, const char*> names[] = {
      {UIA_ButtonControlTypeId, "Button"},       {UIA_CalendarControlTypeId, "Calendar"},
      {UIA_CheckBoxControlTypeId, "CheckBox"},   {UIA_ComboBoxControlTypeId, "ComboBox"},
      {UIA_EditControlTypeId, "Edit"},           {UIA_HyperlinkControlTypeId, "Hyperlink"},
      {UIA_ImageControlTypeId, "Image"},         {UIA_ListItemControlTypeId, "ListItem"},
      {UIA_ListControlTypeId, "List"},           {UIA_MenuControlTypeId, "Menu"},
      {UIA_MenuBarControlTypeId, "MenuBar"},     {UIA_MenuItemControlTypeId, "MenuItem"},
      {UIA_ProgressBarControlTypeId, "ProgressBar"}, {UIA_RadioButtonControlTypeId, "RadioButton"},
      {UIA_ScrollBarControlTypeId, "ScrollBar"}, {UIA_SliderControlTypeId, "Slider"},
      {UIA_SpinnerControlTypeId, "Spinner"},     {UIA_StatusBarControlTypeId, "StatusBar"},
      {UIA_TabControlTypeId, "Tab"},             {UIA_TabItemControlTypeId, "TabItem"},
      {UIA_TextControlTypeId, "Text"},           {UIA_ToolBarControlTypeId, "ToolBar"},
      {UIA_ToolTipControlTypeId, "ToolTip"},     {UIA_TreeControlTypeId, "Tree"},
      {UIA_TreeItemControlTypeId, "TreeItem"},   {UIA_CustomControlTypeId, "Custom"},
      {UIA_GroupControlTypeId, "Group"},         {UIA_ThumbControlTypeId, "Thumb"},
      {UIA_DataGridControlTypeId, "DataGrid"},   {UIA_DataItemControlTypeId, "DataItem"},
      {UIA_DocumentControlTypeId, "Document"},   {UIA_SplitButtonControlTypeId, "SplitButton"},
      {UIA_WindowControlTypeId, "Window"},       {UIA_PaneControlTypeId, "Pane"},
      {UIA_HeaderControlTypeId, "Header"},       {UIA_HeaderItemControlTypeId, "HeaderItem"},
      {UIA_TableControlTypeId, "Table"},         {UIA_TitleBarControlTypeId, "TitleBar"},
      {UIA_SeparatorControlTypeId, "Separator"}, {UIA_SemanticZoomControlTypeId, "SemanticZoom"},
      {UIA_AppBarControlTypeId, "AppBar"},
  };
  for (const auto& [known, name] : names) {
    if (known == id) return name;
  }
  return {};
}

}  // namespace velmora::platform::win32
