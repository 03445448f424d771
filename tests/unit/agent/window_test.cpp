// What of the history each model request carries, and the one retry after a refusal for size.
#include "harness.hpp"

namespace velmora::agent::testing {
namespace {

using Kinds = std::vector<std::string>;

void register_shot() {
  tools::tool({.name = "shot",
               .description = "Screenshot.",
               .func = [](const tools::Args&) -> tools::ToolResult {
                 tools::ToolResult result("ok");
                 result.images.push_back({{"media_type", "image/jpeg"}, {"data", "/9j/"}});
                 return result;
               },
               .risk = 0,
               .title = "Снимок"});
}

Turn shot_turn(int n) { return {{tool_call_event("c" + std::to_string(n), "shot", Json::object()), done_event("tool_use")}}; }

void script_shots(Script& script, int steps) {
  for (int n = 1; n <= steps; ++n) script.turns.push_back(shot_turn(n));
}

std::size_t tool_images(const Json& history) {
  std::size_t count = 0;
  for (const Json& entry : history)
    if (entry["role"] == "tool")
      for (const Json& record : entry["results"]) count += record.value("images", Json::array()).size();
  return count;
}

TEST_F(AgentTest, RequestsCarryTheWindowOfTheSettingAndTheHistoryStaysWhole) {
  register_shot();
  struct Case {
    Json setting;
    std::size_t last_request_images;  // of 12 screenshots
  };
  for (const Case& c : {Case{Json(), 7}, Case{Json(0), 12}, Case{Json(10), 12}, Case{Json(1), 2}, Case{Json(""), 7}}) {
    cfg->update({{"agent", {{"keep_screenshots", c.setting}}}});
    script->requests.clear();
    script_shots(*script, 12);
    auto session = run("go");
    ASSERT_EQ(script->requests.size(), 13u) << c.setting;
    EXPECT_EQ(tool_images(script->requests.back()), c.last_request_images) << c.setting;
    EXPECT_EQ(tool_images(session->history), 12u);
    // Within the window a request is the history as it was.
    Json start(session->history.begin(), session->history.begin() + 7);
    EXPECT_EQ(script->requests[3], start) << c.setting;
  }
}

TEST_F(AgentTest, ARequestRefusedForItsSizeIsSentOnceMoreWithTheTightWindow) {
  register_shot();
  cfg->update({{"agent", {{"keep_screenshots", 0}}}});
  script_shots(*script, 3);
  script->turns.push_back({.too_large = true});
  script->turns.push_back(shot_turn(4));
  script->turns.push_back({{text_event("Готово"), done_event("end_turn")}});

  auto session = run("go");

  ASSERT_EQ(script->requests.size(), 6u);
  EXPECT_EQ(tool_images(script->requests[3]), 3u);  // refused
  EXPECT_EQ(tool_images(script->requests[4]), 1u);  // the retry
  EXPECT_EQ(tool_images(script->requests[5]), 1u);  // the rest of the run keeps the tight window
  ASSERT_EQ(events_of("notice").size(), 1u);
  EXPECT_NE(events_of("notice")[0]["text"].get<std::string>().find("меньшей историей"), std::string::npos);
  EXPECT_TRUE(events_of("error").empty());
  EXPECT_EQ(events_of("assistant").back()["text"], "Готово");
  EXPECT_EQ(tool_images(session->history), 4u);
}

TEST_F(AgentTest, ASecondRefusalForSizeEndsTheRunWithARussianMessage) {
  register_shot();
  script_shots(*script, 1);
  script->turns.push_back({.too_large = true});
  script->turns.push_back({.too_large = true});

  auto session = run("go");

  EXPECT_EQ(script->requests.size(), 3u);
  Kinds all = kinds();
  Kinds tail(all.end() - 3, all.end());
  EXPECT_EQ(tail, (Kinds{"notice", "error", "run.end"}));
  std::string error = events_of("error")[0]["text"];
  EXPECT_TRUE(error.starts_with("Запрос не помещается в ограничения модели")) << error;
  EXPECT_NE(error.find("prompt is too long"), std::string::npos);
  EXPECT_EQ(session->history.size(), 3u);  // the user entry and the one step: nothing half-written
}

TEST_F(AgentTest, CacheCountsAddUpAndReachTheClients) {
  Json usage = {{"input", 10}, {"output", 2}, {"cache_read", 900}, {"cache_write", 40}};
  script->turns.push_back({{text_event("a"), done_event("end_turn", usage)}});
  auto session = run("one");
  script->turns.push_back({{text_event("b"), done_event("end_turn", usage)}});
  run("two", session->id);
  Json expected = {{"input", 20}, {"output", 4}, {"cache_read", 1800}, {"cache_write", 80}};
  EXPECT_EQ(agent->history_events(session->id)["usage"], expected);
  EXPECT_EQ(file_json(session->file())["usage"], expected);
}

}  // namespace
}  // namespace velmora::agent::testing
