// The window lookup's steps over a fixed list: handle, exact title, partial title or process name.
#include <gtest/gtest.h>

#include "tools/desktop/windows.hpp"

namespace velmora::tools {
namespace {

const std::vector<WindowRecord> WINDOWS = {
    {.hwnd = 101, .pid = 1, .process = "notepad.exe", .title = "Untitled - Notepad"},
    {.hwnd = 202, .pid = 2, .process = "notepad.exe", .title = "Notepad"},
    {.hwnd = 303, .pid = 3, .process = "xterm", .title = "shell 101"},
    {.hwnd = 404, .pid = 4, .process = "?", .title = "Mail"},
};

TEST(WindowLookup, EachStepSearchesTheWholeListFirst) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"202", 202},            // a handle
      {" 0303 ", 303},         // digits with blanks and leading zeros are still a handle
      {"101", 101},            // the handle wins over the title containing it
      {"notepad", 202},        // an exact title anywhere beats a partial title higher up
      {"NOTEPAD", 202},
      {"untitled", 101},       // part of a title
      {"notepad.exe", 101},    // the process name, first window of the process
      {"XTERM", 303},          // a process name in any case
      {"xterm.exe", 0},        // ".exe" is added to the searched name, never taken away
      {"999", 0},              // digits that are no handle are then a title: none contains them
      {"1", 303},              // ... or are found inside a title
      {"", 101},               // the empty spec: every title contains it
      {"calc", 0},
  };
  for (const auto& [spec, hwnd] : cases) {
    const WindowRecord* found = match_window(spec, WINDOWS);
    EXPECT_EQ(found ? found->hwnd : 0, hwnd) << "spec '" << spec << "'";
  }
}

TEST(WindowLookup, ProcessNameWhenNoTitleContainsIt) {
  const std::vector<WindowRecord> windows = {{.hwnd = 7, .process = "code", .title = "main.cpp - editor"},
                                             {.hwnd = 8, .process = "notepad.exe", .title = "Readme.txt"}};
  EXPECT_EQ(match_window("notepad", windows)->hwnd, 8u);
}

}  // namespace
}  // namespace velmora::tools
