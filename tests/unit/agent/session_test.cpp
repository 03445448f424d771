#include "harness.hpp"
#include "util/log.hpp"

namespace velmora::agent::testing {
namespace {

namespace fs = std::filesystem;

TEST(AutomaticTitle, Table) {
  struct Case {
    std::string text, title;
  };
  for (const Case& c : {Case{"", "Изображение"}, Case{"  hello  ", "hello"}, Case{"\n\n  first\nsecond", "first"},
                        Case{"a\r\nb", "a"}, Case{"a\u2028b", "a"}, Case{"\u202Eexe.txt\x1b[2J\tz", "exe.txt[2J z"}, Case{std::string(100, 'x'), std::string(60, 'x')},
                        Case{"Привет, мир! " + std::string(70, 'z'), "Привет, мир! " + std::string(47, 'z')}})
    EXPECT_EQ(automatic_title(c.text), c.title) << c.text;
}

TEST_F(AgentTest, SessionFileIsOneLineWithMembersInOrder) {
  auto session = agent->new_session();
  EXPECT_EQ(session->id.size(), 12u);
  EXPECT_EQ(session->created, session->updated);
  session->title = "Чат";
  session->history.push_back(providers::user_entry(Json::array({providers::text_block("привет \"q\" \\ \t\u0001")})));
  session->events.push_back({{"kind", "x"}, {"t", 1733000000.125}, {"n", nullptr}, {"ok", true}, {"k", -3}});
  session->images.add("abc", "AAAA");
  session->usage = {3, 4};
  session->write();
  std::string text = read_file(session->file());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("привет"), std::string::npos);  // written as itself
  Json data = Json::parse(text);
  Json keys = Json::array();
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  EXPECT_EQ(keys, Json::parse(R"(["id","title","created","updated","history","events","images","usage"])"));
  EXPECT_EQ(json::compact(data["usage"]), R"({"input":3,"output":4})");
  EXPECT_FALSE(fs::exists(session->file().string() + ".tmp"));
  EXPECT_EQ(text, json::compact(data));  // the fast writer gives exactly the compact JSON form

  auto loaded = Session::load(session->file());
  EXPECT_EQ(loaded->to_text(), text);
}

// The chat of an external agent carries the agent last in its file and in its summary; other chats
// have neither, as files written before such chats existed.
TEST_F(AgentTest, AnExternalAgentsChatKeepsItsAgent) {
  auto session = agent->new_session();
  session->external = {{"name", "editor"}, {"version", "2.0"}};
  session->write();
  Json data = file_json(session->file());
  EXPECT_EQ(std::prev(data.end()).key(), "external");
  EXPECT_EQ(Session::load(session->file())->to_meta()["external"], session->external);
  EXPECT_FALSE(agent->new_session()->to_meta().contains("external"));
}

TEST(ImageStore, KeepsOrderReplacesByIdAndLeavesOutWhatIsNoImage) {
  ImageStore store = ImageStore::from_json(Json::parse(R"({"b": "QkI=", "a": "QQ==", "n": 5, "o": {"x": 1}})"));
  store.add("c", "Qw==");
  store.add("b", "Qg==");
  EXPECT_EQ(json::compact(store.to_json()), R"({"b":"Qg==","a":"QQ==","c":"Qw=="})");
  EXPECT_EQ(store.find("n"), nullptr);
  ImageStore copy = store;  // a session's copy for saving shares the texts
  EXPECT_EQ(copy.find("a"), store.find("a"));
}

TEST_F(AgentTest, LoadingSkipsBadFilesAndLeftovers) {
  fs::path sessions = dir / "sessions";
  fs::create_directories(sessions);
  write_file_atomic(sessions / "good.json", R"({"id": "aaaaaaaaaaaa", "title": "Good", "updated": 5})");
  write_file_atomic(sessions / "broken.json", "{not json");
  write_file_atomic(sessions / "typed.json", R"({"id": "bbbbbbbbbbbb", "history": {}})");
  write_file_atomic(sessions / "cccccccccccc.json.tmp", R"({"id": "cccccccccccc"})");
  fs::path log_file = dir / "log" / "velmora.log";
  fs::create_directories(log_file.parent_path());
  log::open_file(log_file, 1 << 20, 1);

  make_agent();
  Json list = agent->list_sessions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(json::compact(list[0]), R"({"id":"aaaaaaaaaaaa","title":"Good","created":0.0,"updated":5.0,"messages":0})");
  std::string log_text = read_file(log_file);
  EXPECT_NE(log_text.find("WARNING"), std::string::npos);
  EXPECT_NE(log_text.find("session broken.json not loaded: "), std::string::npos);
  EXPECT_NE(log_text.find("session typed.json not loaded: history/events is not a list"), std::string::npos);
  log::open_file({}, 0, 0);
  EXPECT_FALSE(fs::exists(sessions / "cccccccccccc.json.tmp"));  // what a cut write left is cleared away

  // Listed under the id inside; deleting removes the file named after that id.
  write_file_atomic(sessions / "aaaaaaaaaaaa.json", read_file(sessions / "good.json"));
  fs::remove(sessions / "good.json");
  agent->delete_session("aaaaaaaaaaaa");
  EXPECT_FALSE(fs::exists(sessions / "aaaaaaaaaaaa.json"));
  EXPECT_TRUE(agent->list_sessions().empty());
}

TEST_F(AgentTest, UsageCountsBeyondWholeNumbersReadAsZero) {
  fs::path file = dir / "usage.json";
  write_file_atomic(file, R"({"id": "dddddddddddd", "usage": {"input": 1e300, "output": 7.9}})");
  auto loaded = Session::load(file);
  EXPECT_EQ(loaded->usage.input, 0);
  EXPECT_EQ(loaded->usage.output, 7);
}

TEST_F(AgentTest, ListHoldsTheHundredNewest) {
  for (int i = 0; i < 150; ++i) {
    auto session = agent->new_session();
    session->updated = 1000 + (i * 37) % 150;  // a permutation of 1000..1149
  }
  Json list = agent->list_sessions();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0]["updated"], 1149.0);
  EXPECT_EQ(list[99]["updated"], 1050.0);
  EXPECT_EQ(list[0]["title"], "Новый чат");
}

TEST_F(AgentTest, SessionsSurviveARestart) {
  script->turns.push_back({{text_event("answer"), done_event("end_turn", {{"input", 7}, {"output", 1}})}});
  auto session = run("  Первое сообщение\nвторая строка");
  EXPECT_EQ(session->title, "Первое сообщение");
  std::string before = session->to_text();

  make_agent();
  auto reloaded = agent->find_session(session->id);
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(reloaded->to_text(), before);
  Json meta = agent->list_sessions()[0];
  EXPECT_EQ(meta["messages"], 2);  // "user" and "assistant"

  Json view = agent->history_events(session->id);
  Json keys = Json::array();
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys, Json::parse(R"(["session","events","images","running","usage"])"));
  EXPECT_EQ(view["running"], false);
  EXPECT_EQ(json::compact(view["usage"]), R"({"input":7,"output":1})");
  EXPECT_EQ(json::compact(agent->history_events("nope")), R"({"session":"nope","events":[],"images":{}})");
}

}  // namespace
}  // namespace velmora::agent::testing
