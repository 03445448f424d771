// Session saves off the loop (order, failures, deletion, the end) and the bounds of a message's images.
#include <chrono>
#include <thread>

#include "harness.hpp"

namespace velmora::agent::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Standard Base64 text standing for `bytes` bytes.
std::string base64_of_size(std::size_t bytes) {
  std::string text((bytes + 2) / 3 * 4, 'A');
  for (std::size_t pad = (3 - bytes % 3) % 3, i = 0; i < pad; ++i) text[text.size() - 1 - i] = '=';
  return text;
}

fs::path tmp_of(const Session& session) { return session.file().string() + ".tmp"; }

// N of the title "tN" in a session file (it follows the id), without reading the whole file as JSON.
int title_number(const fs::path& file) {
  std::string head = read_file(file).substr(0, 64);
  std::size_t at = head.find(R"("title":"t)");
  return at == std::string::npos ? -1 : std::stoi(head.substr(at + 10));
}

// Sets the title to "t{i}" after `delay`, saves, and notes which title the file holds once the save
// has returned.
asio::awaitable<void> save_titled(Agent& agent, std::shared_ptr<Session> session, int i,
                                  std::chrono::milliseconds delay, std::vector<int>& seen) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  session->title = "t" + std::to_string(i);
  co_await agent.save(session);
  seen[i] = title_number(session->file());
}

asio::awaitable<void> save_noting_failure(Agent& agent, std::shared_ptr<Session> session, std::string& failure) {
  try {
    co_await agent.save(session);
  } catch (const fs::filesystem_error& e) {
    failure = e.what();
  }
}

asio::awaitable<void> save_once(Agent& agent, std::shared_ptr<Session> session) { co_await agent.save(session); }

class Saves : public AgentTest {
 protected:
  // A session whose writes take a while: 8 MB of image text.
  std::shared_ptr<Session> big_session() {
    auto session = agent->new_session();
    session->images.add("big", std::string(8 << 20, 'A'));
    return session;
  }

  // Runs the loop's ready handlers until the session's write is under way on the save thread.
  void until_written(const Session& session) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(tmp_of(session)) && fs::file_size(session.file()) < (1u << 20) &&
           std::chrono::steady_clock::now() < deadline) {
      loop.poll();
      std::this_thread::sleep_for(1ms);
    }
  }
};

TEST_F(Saves, EachSaveReturnsWithItsStateOrALaterOneAndTheLastStateWins) {
  auto session = big_session();
  constexpr int SAVES = 12;
  std::vector<int> seen(SAVES, -1);
  for (int i = 0; i < SAVES; ++i)
    asio::co_spawn(loop, save_titled(*agent, session, i, i * 10ms, seen), asio::detached);
  loop.run();
  for (int i = 0; i < SAVES; ++i) EXPECT_GE(seen[i], i) << "save " << i;
  auto loaded = Session::load(session->file());
  EXPECT_EQ(loaded->title, "t" + std::to_string(SAVES - 1));
  EXPECT_EQ(loaded->to_text(), session->to_text());
  EXPECT_FALSE(fs::exists(tmp_of(*session)));
}

TEST_F(Saves, AFailedWriteReachesTheSave) {
  auto session = agent->new_session();
  write_file_atomic(dir / "not-a-folder", "x");
  session->dir = dir / "not-a-folder" / "sessions";
  std::string failure;
  asio::co_spawn(loop, save_noting_failure(*agent, session, failure), asio::detached);
  loop.run();
  EXPECT_NE(failure.find("not-a-folder"), std::string::npos) << failure;
}

TEST_F(Saves, ASessionDeletedDuringItsWriteStaysDeleted) {
  auto session = big_session();
  asio::co_spawn(loop, save_once(*agent, session), asio::detached);
  until_written(*session);
  agent->delete_session(session->id);
  loop.run();
  EXPECT_FALSE(fs::exists(session->file()));
  EXPECT_FALSE(fs::exists(tmp_of(*session)));
}

// At quit the loop has stopped: the agent's end still finishes the write under way and the one asked
// for after it.
TEST_F(Saves, TheEndOfTheAgentFinishesEveryWrite) {
  auto session = big_session();
  session->title = "first";
  asio::co_spawn(loop, save_once(*agent, session), asio::detached);
  until_written(*session);
  session->title = "last";
  asio::co_spawn(loop, save_once(*agent, session), asio::detached);
  loop.poll();
  agent.reset();
  EXPECT_EQ(Session::load(session->file())->title, "last");
  EXPECT_FALSE(fs::exists(tmp_of(*session)));
}

TEST_F(AgentTest, ImageBoundsRefuseTheMessageAndStoreNothing) {
  Json small = {{"media_type", "image/png"}, {"data", "AAAA"}};
  struct Case {
    Json images;
    std::string refusal;  // empty: a failure of the record, not a refusal
  };
  Json eleven = Json::array();
  for (int i = 0; i < 11; ++i) eleven.push_back(small);
  Json over = {{"data", base64_of_size(MAX_IMAGE_BYTES + 1)}};
  for (const Case& c : {
           Case{eleven, "Слишком много изображений в сообщении: 11, можно не больше 10."},
           Case{Json::array({small, over}), "Изображение 2 слишком большое: 20,1 МБ, можно не больше 20 МБ."},
           Case{Json::array({small, Json{{"media_type", "image/png"}}}), ""},
       }) {
    for (std::string sid : {std::string(), std::string("nosuchsession")}) {
      try {
        agent->submit(sid, "look", c.images);
        ADD_FAILURE() << "accepted " << c.refusal;
      } catch (const SubmitRefused& e) {
        EXPECT_EQ(e.what(), c.refusal);
      } catch (const std::invalid_argument&) {
        EXPECT_EQ(c.refusal, "");
      }
    }
  }
  EXPECT_TRUE(agent->list_sessions().empty());  // not even a new session was made
  EXPECT_FALSE(fs::exists(dir / "sessions") && !fs::is_empty(dir / "sessions"));

  auto session = agent->new_session();
  EXPECT_THROW(agent->submit(session->id, "look", Json::array({small, over})), SubmitRefused);
  EXPECT_TRUE(session->images.empty());
  EXPECT_TRUE(session->history.empty());
}

TEST_F(AgentTest, ASessionWithBigImagesSavesAndReloadsWhole) {
  std::string first = base64_of_size(4 << 20);
  std::string other = base64_of_size(3 << 20);
  other[0] = 'B';
  Json images = Json::array({Json{{"media_type", "image/png"}, {"data", first}}, Json{{"data", other}}});
  auto session = agent->submit("", "две картинки", images);
  loop.run();
  EXPECT_EQ(session->images.size(), 2u);
  std::string before = session->to_text();

  make_agent();
  auto reloaded = agent->find_session(session->id);
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(reloaded->to_text(), before);
  const Json& content = reloaded->history[0]["content"];
  EXPECT_EQ(content[1]["data"], first);
  EXPECT_EQ(content[2]["data"], other);
}

}  // namespace
}  // namespace velmora::agent::testing
