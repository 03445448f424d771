#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/window.hpp"

namespace velmora::providers {
namespace {

// A task of `steps` screenshot steps after one user message: each step an assistant call and a tool
// entry whose result has the text "shot N" and one image "imgN".
Json screenshot_task(int steps, Json first_user = user_entry(Json::array({text_block("go")}))) {
  Json history = Json::array({std::move(first_user)});
  for (int n = 1; n <= steps; ++n) {
    std::string id = "c" + std::to_string(n);
    history.push_back({{"role", "assistant"},
                       {"content", Json::array({{{"type", "tool_use"}, {"id", id}, {"name", "screenshot"}, {"input", Json::object()}}})}});
    history.push_back({{"role", "tool"},
                       {"results", Json::array({{{"tool_use_id", id}, {"name", "screenshot"}, {"content", "shot " + std::to_string(n)},
                                                 {"is_error", false},
                                                 {"images", Json::array({image_block("image/jpeg", "img" + std::to_string(n))})}}})}});
  }
  return history;
}

// The image data a request history carries in tool results, in order.
std::vector<std::string> tool_images(const Json& history) {
  std::vector<std::string> out;
  for (const Json& entry : history)
    if (entry["role"] == "tool")
      for (const Json& record : entry["results"])
        for (const Json& image : record.value("images", Json::array())) out.push_back(image["data"]);
  return out;
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back("img" + std::to_string(n));
  return out;
}

TEST(RequestWindow, KeepsTheNewestScreenshotsAndDropsOlderOnesInChunks) {
  struct Case {
    int steps;
    std::size_t keep;
    std::vector<std::string> sent;
  };
  for (const Case& c : {
           Case{3, 3, numbered(1, 3)},     // within the window: as it is
           Case{7, 3, numbered(1, 7)},     // less than a whole chunk beyond it
           Case{8, 3, numbered(6, 8)},     // the first chunk of five goes
           Case{12, 3, numbered(6, 12)},   // the boundary stays put for four more steps
           Case{13, 3, numbered(11, 13)},  // then moves by five again
           Case{120, 3, numbered(116, 120)},  // 117 beyond the window: 115 go
           Case{120, 0, numbered(1, 120)},  // 0: every screenshot, as before
           Case{12, 10, numbered(1, 12)},
           Case{15, 10, numbered(6, 15)},
       }) {
    Json history = screenshot_task(c.steps);
    EXPECT_EQ(tool_images(request_history(history, screenshot_window(c.keep))), c.sent) << c.steps << " steps, keep " << c.keep;
  }
}

TEST(RequestWindow, LeavesTheHistoryWholeAndNotesEachOmittedScreenshot) {
  Json history = screenshot_task(10);
  const Json before = history;
  Json sent = request_history(history, screenshot_window(3));
  EXPECT_EQ(history, before);
  ASSERT_EQ(sent.size(), history.size());
  EXPECT_EQ(sent[2]["results"][0]["content"], "shot 1\n[screenshot from step 1 omitted]");
  EXPECT_FALSE(sent[2]["results"][0].contains("images"));
  EXPECT_EQ(sent[10]["results"][0]["content"], "shot 5\n[screenshot from step 5 omitted]");
  EXPECT_EQ(sent[12], history[12]);  // step 6 keeps its screenshot and its text
}

TEST(RequestWindow, ImagesTheUserSentStay) {
  Json first = user_entry(Json::array({text_block("look"), image_block("image/png", "mine1"), image_block("image/png", "mine2")}));
  Json history = screenshot_task(30, first);
  history.push_back(user_entry(Json::array({image_block("image/png", "mine3")})));
  Json sent = request_history(history, tight_window());
  EXPECT_EQ(sent[0], history[0]);
  EXPECT_EQ(sent.back(), history.back());
  EXPECT_EQ(tool_images(sent), numbered(30, 30));
}

TEST(RequestWindow, ShortensLongOlderResultsAndKeepsTheNewestWhole) {
  const std::string listing(5000, 'p');
  Json history = Json::array({user_entry(Json::array({text_block("list processes")}))});
  for (int n = 1; n <= 10; ++n) {
    std::string id = "c" + std::to_string(n);
    history.push_back({{"role", "assistant"}, {"content", Json::array({{{"type", "tool_use"}, {"id", id}, {"name", "processes"}, {"input", Json::object()}}})}});
    history.push_back({{"role", "tool"}, {"results", Json::array({{{"tool_use_id", id}, {"name", "processes"}, {"content", n == 2 ? "short" : listing}}})}});
  }
  struct Case {
    Window window;
    std::size_t shortened;  // tool entries from the first whose long text is cut
  };
  for (const Case& c : {Case{screenshot_window(3), 5}, Case{tight_window(), 9}, Case{screenshot_window(0), 0}}) {
    Json sent = request_history(history, c.window);
    for (std::size_t n = 1; n <= 10; ++n) {
      const Json& content = sent[2 * n]["results"][0]["content"];
      if (n == 2) EXPECT_EQ(content, "short");
      else if (n <= c.shortened) EXPECT_LT(content.get<std::string>().size(), 2100u) << n;
      else EXPECT_EQ(content, listing) << n;
    }
  }
  std::string cut = request_history(history, screenshot_window(3))[2]["results"][0]["content"];
  EXPECT_EQ(cut.substr(0, 1000), listing.substr(0, 1000));
  EXPECT_NE(cut.find("[пропущено символов: 3000]"), std::string::npos);
}

// From one step to the next the beginning of the request stays the same, except when a chunk goes.
TEST(RequestWindow, ThePrefixChangesOnlyWhenAChunkGoes) {
  int changed = 0;
  for (int steps = 2; steps <= 120; ++steps) {
    Json previous = request_history(screenshot_task(steps - 1), screenshot_window(3));
    Json current = request_history(screenshot_task(steps), screenshot_window(3));
    bool same = true;
    for (std::size_t i = 0; i < previous.size(); ++i) same = same && previous[i] == current[i];
    if (!same) ++changed;
  }
  EXPECT_EQ(changed, 23);  // at steps 8, 13, ..., 118
}

}  // namespace
}  // namespace velmora::providers
