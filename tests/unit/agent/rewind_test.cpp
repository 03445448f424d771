// An edit of the owner's last message and another answer to it: what they keep, drop and run, and their
// refusals, which change nothing.
#include "harness.hpp"
#include "util/text.hpp"

namespace velmora::agent::testing {
namespace {

using Kinds = std::vector<std::string>;

// The picture is what matters here: through it a test can see whether session->images follows a
// dropped tool step.
void register_screenshot() {
  tools::tool({.name = "shot",
               .func = [](const tools::Args&) -> tools::ToolResult {
                 tools::ToolResult result("shot");
                 result.images.push_back({{"media_type", "image/png"}, {"data", "UE5H"}});
                 return result;
               },
               .risk = 0});
}

class Rewind : public AgentTest {
 protected:
  using Call = std::function<asio::awaitable<std::shared_ptr<Session>>()>;

  // Runs `call` and the run it starts to their ends; the refusal's text, or "" when it was taken.
  std::string finish(Call call) {
    std::string refusal;
    // co_spawn hands the coroutine's exception to this handler. Only SubmitRefused becomes text;
    // any other exception leaves through loop.run() and fails the test. The references stay valid
    // because run() returns before this function does, and `call` lives as long, with the strings
    // it captured.
    asio::co_spawn(loop, call(), [&](std::exception_ptr failure, std::shared_ptr<Session>) {
      try {
        if (failure) std::rethrow_exception(failure);
      } catch (const SubmitRefused& e) {
        refusal = e.what();
      }
    });
    loop.restart();
    loop.run();
    return refusal;
  }

  // Only prepares the call. The coroutine is created when finish() invokes it, so a test can build
  // the call before the loop is ready.
  Call edit(std::string sid, std::string text) {
    return [this, sid, text] { return agent->edit_last(sid, text); };
  }
  Call regenerate(std::string sid) {
    return [this, sid] { return agent->regenerate(sid); };
  }

  // A chat of two exchanges; the second answer took a screenshot first.
  std::shared_ptr<Session> two_exchanges() {
    // The finished chat has ten stored events. 0 to 3 are the first exchange: user, run.start,
    // assistant, run.end. 4 to 9 are the second: user, run.start, tool.call, tool.result,
    // assistant, run.end. The turn that only calls the tool has no assistant event. The history
    // has six entries, and the model was asked three times.
    script->turns.push_back({{text_event("first answer"), done_event("end_turn")}});
    auto session = run("first");
    script->turns.push_back({{tool_call_event("c1", "shot", {}), done_event("tool_use")}});
    script->turns.push_back({{text_event("second answer"), done_event("end_turn")}});
    run("second", session->id);
    // Leaves only the events of the rewind itself for the test to compare.
    received.clear();
    return session;
  }

  // Reads bare events as the session stores them, while kinds() unwraps the messages sent to
  // clients.
  static std::vector<std::string> stored_kinds(const Json& events) {
    std::vector<std::string> out;
    for (const Json& e : events) out.push_back(e["kind"]);
    return out;
  }
};

TEST_F(Rewind, EditReplacesTheLastMessageAndWhatFollowedAndRunsOnIt) {
  register_screenshot();
  auto session = two_exchanges();
  // Event 3 is the first exchange's run.end, the last event an edit of the second message keeps.
  // The id is copied now, before the edit changes the list.
  const std::string first_answer_end = session->events[3]["id"];
  ASSERT_EQ(session->images.size(), 1u);
  script->turns.push_back({{text_event("edited answer"), done_event("end_turn")}});

  EXPECT_EQ(finish(edit(session->id, "second, better")), "");

  // The clients hear the cut first (up to the first exchange's end), then the new message's run.
  EXPECT_EQ(kinds(), (Kinds{"history.cut", "user", "run.start", "assistant.start", "assistant.delta", "assistant", "run.end"}));
  EXPECT_EQ(received[0]["event"]["after"], first_answer_end);
  EXPECT_EQ(stored_kinds(session->events),
            (Kinds{"user", "run.start", "assistant", "run.end", "user", "run.start", "assistant", "run.end"}));
  // The event has the owner's bare text. The history puts a bracketed prefix before it, so the
  // request further down is compared by its ending only.
  EXPECT_EQ(session->events[4]["text"], "second, better");
  // The model saw the first exchange and the edited message, nothing of the dropped one.
  const Json& request = script->requests.back();
  // Three entries: the first message, its answer and the edited message.
  ASSERT_EQ(request.size(), 3u);
  EXPECT_TRUE(text::ends_with(request[2]["content"][0]["text"].get<std::string>(), "] second, better"));
  EXPECT_TRUE(session->images.empty());  // the dropped step's screenshot goes with it
  Json file = file_json(session->file());
  // Six entries became four: the old call, its tool entry and the old answer are gone, and the new
  // answer came in. The file must agree with the session in memory.
  EXPECT_EQ(file["history"].size(), 4u);
  EXPECT_EQ(file["history"][3]["content"][0]["text"], "edited answer");
  EXPECT_EQ(file["events"].size(), 8u);
}

TEST_F(Rewind, RegenerateDropsTheAnswerAndItsToolStepsAndAsksAgain) {
  register_screenshot();
  auto session = two_exchanges();
  // Event 4 is the second user message. Regenerating keeps it, so the cut falls after it; an edit
  // cuts before it.
  const std::string second_message = session->events[4]["id"];
  script->turns.push_back({{text_event("another answer"), done_event("end_turn")}});

  EXPECT_EQ(finish(regenerate(session->id)), "");

  // No user event here, unlike after an edit: the message is already with the clients.
  EXPECT_EQ(kinds(), (Kinds{"history.cut", "run.start", "assistant.start", "assistant.delta", "assistant", "run.end"}));
  EXPECT_EQ(received[0]["event"]["after"], second_message);
  EXPECT_EQ(stored_kinds(session->events),
            (Kinds{"user", "run.start", "assistant", "run.end", "user", "run.start", "assistant", "run.end"}));
  // The cut leaves three entries, up to the second message, and the new answer is the fourth.
  ASSERT_EQ(session->history.size(), 4u);
  // Request 0 asked for the first answer, 1 for the second, and 2 went on from the screenshot. The
  // new one must equal 1, with no trace of the tool step.
  EXPECT_EQ(script->requests.back(), script->requests[1]);  // the same request as the dropped answer's
  EXPECT_EQ(session->history[3]["content"][0]["text"], "another answer");
}

TEST_F(Rewind, RefusalsLeaveTheChatAsItWas) {
  register_screenshot();
  auto chat = two_exchanges();
  auto empty = agent->new_session();
  auto external = agent->new_session();
  // The external record alone turns this otherwise empty chat into one of an external agent, which
  // is refused with its own text.
  external->external = {{"name", "client"}, {"version", "1"}};
  auto unwritable = two_exchanges();
  // A folder where the file's temporary copy goes makes every write of the file fail.
  std::filesystem::create_directories(unwritable->dir / (unwritable->id + ".json.tmp") / "in-the-way");
  // submit() only sets the run up, so the turn queued after it is still in time for the run's
  // first request.
  auto busy = agent->submit("", "long task");
  script->turns.push_back({{text_event("…")}, true});
  loop.restart();
  // run() would not return here, because the hanging turn keeps its timer pending.
  loop.run_for(std::chrono::milliseconds(50));  // to the hanging request

  const std::string busy_text = BUSY_TEXT;
  struct Case {
    std::shared_ptr<Session> session;
    bool edit;
    std::string text;
    std::string refusal;  // its start
  };
  // Each row is one ground for refusal, tried by edit, regenerate or both. Blank text can only
  // concern an edit. The refusals are compared by their start, as the text for a failed save goes
  // on with details.
  for (const Case& c : {Case{busy, true, "x", busy_text}, Case{busy, false, "", busy_text},
                        Case{empty, true, "x", "В чате ещё нет ваших сообщений."},
                        Case{empty, false, "", "В чате ещё нет ваших сообщений."},
                        Case{external, false, "", "Это чат внешнего агента (MCP)"},
                        Case{chat, true, "  \n", "Пустое сообщение"},
                        Case{unwritable, true, "x", "Не удалось сохранить чат, он остался как был: "},
                        Case{unwritable, false, "", "Не удалось сохранить чат, он остался как был: "}}) {
    SCOPED_TRACE(c.refusal + (c.edit ? " (edit)" : " (regenerate)"));
    // The chat's text form and the number of requests are taken before the call. Both must be the
    // same afterwards: nothing changed and the model wasn't asked.
    const std::string before = c.session->to_text();
    const std::size_t requests = script->requests.size();
    std::string refusal;
    asio::co_spawn(loop, c.edit ? agent->edit_last(c.session->id, c.text) : agent->regenerate(c.session->id),
                   [&](std::exception_ptr failure, std::shared_ptr<Session>) {
                     try {
                       if (failure) std::rethrow_exception(failure);
                     } catch (const SubmitRefused& e) {
                       refusal = e.what();
                     }
                   });
    loop.restart();
    // The busy chat still hangs, so run() would block. This gives up after 200 waits of at most 10
    // ms, about two seconds, and ends early once a refusal is in. If none comes, the text stays
    // empty and the next check fails.
    for (int i = 0; i < 200 && refusal.empty(); ++i) loop.run_one_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(text::starts_with(refusal, c.refusal)) << refusal;
    EXPECT_EQ(c.session->to_text(), before);
    EXPECT_EQ(script->requests.size(), requests);
    // The busy chat is left out because its own run is meant to go on.
    EXPECT_FALSE(c.session != busy && agent->is_running(c.session->id));
  }
  // Cancels the hanging request; until then the loop has work and run() could not end.
  agent->stop(busy->id);
  loop.restart();
  loop.run();
  // With the obstacle gone the same chat must be accepted. A reservation left over from the failed
  // attempts would show up as a busy refusal.
  std::filesystem::remove_all(unwritable->dir / (unwritable->id + ".json.tmp"));
  EXPECT_EQ(finish(regenerate(unwritable->id)), "");  // the refusal left no reservation behind
}

TEST_F(Rewind, EditKeepsTheMessagesPicturesAndGivesAFirstMessageItsTitle) {
  Json picture = Json::array({{{"media_type", "image/png"}, {"data", "UE5H"}}});
  agent->submit("", "what is this", picture);
  loop.restart();
  loop.run();
  // The id comes from the message envelope, and the session is looked up as a client's request
  // would do it.
  auto session = agent->find_session(received[0]["session"].get<std::string>());
  ASSERT_EQ(session->title, "what is this");

  // Only text is passed, so the picture in the new message has to come from the message being
  // replaced.
  EXPECT_EQ(finish(edit(session->id, "and this?")), "");

  EXPECT_EQ(session->title, "and this?");
  const Json& user = session->events[0];
  ASSERT_EQ(user["images"].size(), 1u);
  // The event has only the picture's id; the data is in session->images. An edit that dropped the
  // old picture without keeping its data would leave the id pointing at nothing.
  EXPECT_EQ(*session->images.find(user["images"][0].get<std::string>()), "UE5H");
  const Json& content = script->requests.back()[0]["content"];
  // The text comes first and the picture second, so the model gets both again.
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[1]["type"], "image");
}

TEST_F(Rewind, SearchFindsTitlesAndMessageTextsWithASnippet) {
  // The words sit between 50 and 200 dots, far enough from both ends that the snippet must be cut
  // on each side.
  script->turns.push_back({{text_event(std::string(50, '.') + " Погода в Москве: ясно " + std::string(200, '.')),
                            done_event("end_turn")}});
  auto weather = run("Как дела?");
  auto titled = run("Отчёт о ПОГОДЕ");
  run("unrelated");

  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // Matching ignores case in Cyrillic too: the lower-case query finds both "Погода" in an answer
  // and "ПОГОДЕ" in a title. Spaces around a query are dropped, and an empty query finds nothing
  // rather than every chat.
  for (const Case& c : {Case{"погод", {titled->id, weather->id}}, Case{"  МОСКВЕ ", {weather->id}},
                        Case{"absent", {}}, Case{"", {}}}) {
    SCOPED_TRACE(c.query);
    Json found = agent->search_sessions(c.query);
    std::vector<std::string> ids;
    for (const Json& hit : found["results"]) ids.push_back(hit["id"]);
    // The order counts as well. The chat expected first is both the newer one and the one whose
    // title matches.
    EXPECT_EQ(ids, c.ids);
    EXPECT_FALSE(found["partial"].get<bool>());
  }
  Json hit = agent->search_sessions("москве")["results"][0];
  EXPECT_EQ(hit["title"], "Как дела?");
  const std::string snippet = hit["snippet"];
  EXPECT_TRUE(text::starts_with(snippet, "…")) << snippet;
  EXPECT_NE(snippet.find("Погода в Москве: ясно"), std::string::npos);
  EXPECT_TRUE(text::ends_with(snippet, "…"));
  // The bound includes the two ellipses, one at each end.
  EXPECT_LE(text::length(snippet), 122u);
}

TEST_F(Rewind, SearchBoundsTheResultsAndTheTextRead) {
  // Five chats more than the limit match, so the list has to be cut.
  for (std::size_t i = 0; i < MAX_SEARCH_RESULTS + 5; ++i) run("needle " + std::to_string(i));
  EXPECT_EQ(agent->search_sessions("needle")["results"].size(), MAX_SEARCH_RESULTS);

  // Two texts of this size use up the whole bound, and the few words beside them go past it. The
  // newer answer and "haystack 2" come first and leave MAX_SEARCH_TEXT / 2 - 10, while the old
  // message needs MAX_SEARCH_TEXT / 2 + 11.
  const std::string big(MAX_SEARCH_TEXT / 2, 'x');
  auto old = run("haystack 1 " + big);
  // The title would otherwise come from the message and could match the query, without the message
  // text being read.
  old->title = "old";
  script->turns.push_back({{text_event(big), done_event("end_turn")}});
  run("haystack 2", old->id);
  Json found = agent->search_sessions("haystack 1");
  EXPECT_TRUE(found["results"].empty());  // beyond the bound, behind the newer big answer
  // An empty list alone would read as "no such chat"; partial tells the caller that some text was
  // not searched.
  EXPECT_TRUE(found["partial"].get<bool>());
}

}  // namespace
}  // namespace velmora::agent::testing
