/*
 * Runs registered tools through run_tool and checks the whole path of a call: finding the tool,
 * converting and binding its arguments, choosing the executor, and turning a failure or time-out
 * into an error result. The fixture fills the global REGISTRY before each test and empties it
 * afterwards, so a test may add or replace tools freely. Tools report the name of the thread they
 * ran on, which is how the tests tell the GUI executor from the tool threads. Risk assessment,
 * titles and awaiting an executor from an asio loop are covered too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/executor.hpp"
#include "tools/base/base.hpp"

#ifdef _WIN32
#include "util/wide.hpp"
#endif

namespace velmora::tools {
namespace {

using namespace std::chrono_literals;

// The name the executor gave the calling thread, as the system keeps it.
#ifdef _WIN32
std::string current_thread_name() {
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time, so a system without the function gives an empty name instead of a
  // program that fails to load.
  FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
  // The step through void (*)() keeps GCC from warning about a cast between unlike function types.
  auto describe = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void (*)()>(found));
  PWSTR name = nullptr;
  if (!describe || FAILED(describe(GetCurrentThread(), &name))) return {};
  std::string text = to_utf8(name);
  // The system allocates the name and the caller frees it, after the text has been copied out.
  LocalFree(name);
  return text;
}
#else
// Linux keeps at most 15 characters of a thread name, so 32 bytes hold it with its newline. If the
// file cannot be opened or read, the name is empty.
std::string current_thread_name() {
  char name[32] = {};
  std::FILE* file = std::fopen("/proc/thread-self/comm", "r");
  if (file) {
    if (!std::fgets(name, sizeof name, file)) name[0] = 0;
    std::fclose(file);
  }
  std::string text = name;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}
#endif

// The registration order matters: the titles test expects the tools in the order given here.
class RunTool : public ::testing::Test {
 protected:
  void SetUp() override {
    tool({.name = "click",
          .description = "Click.",
          .params = {param("x", {{"type", "integer"}}), param("y", {{"type", "integer"}}),
                     param("button", {{"type", "string"}}, "left")},
          .func = [](const Args& a) -> ToolResult {
            return a.text("button") + " click at (" + std::to_string(a.integer("x")) + "," +
                   std::to_string(a.integer("y")) + ") on " + current_thread_name();
          },
          .gui = true,
          .title = "Клик мышью"});
    tool({.name = "fail",
          .params = {param("how", {{"type", "string"}}, "runtime")},
          .func = [](const Args& a) -> ToolResult {
            if (a.text("how") == "fs")
              throw std::filesystem::filesystem_error("cannot open", std::make_error_code(std::errc::io_error));
            // Not derived from std::exception, so it has neither a message nor a class name to
            // report.
            if (a.text("how") == "other") throw 42;
            throw std::runtime_error("broken");
          }});
    tool({.name = "long",
          .func = [](const Args&) -> ToolResult {
            // 6000 characters over the 24000 limit. The image and meta show that shortening leaves
            // the other parts of the result alone.
            ToolResult result(std::string(30000, 'x'));
            result.images.push_back({{"media_type", "image/png"}, {"data", "AAAA"}});
            result.meta = {{"k", 1}};
            return result;
          },
          .risk = 0});
    tool({.name = "slow",
          .func = [](const Args&) -> ToolResult {
            // Well beyond the 50 ms given in the time-out test, yet short enough to finish under
            // the default time-out.
            std::this_thread::sleep_for(300ms);
            return "late";
          }});
    tool({.name = "power",
          .params = {param("action", {{"type", "string"}})},
          .func = [](const Args&) -> ToolResult { return ""; },
          .risk = 3,
          .assess = [](const Json& args) -> std::string {
            std::string action = args.at("action");  // throws when absent: the assessment is ignored
            return action == "shutdown" ? "Действие с питанием: " + action : "";
          }});
  }
  void TearDown() override { REGISTRY.clear(); }
};

// "100" becomes 100, 200.9 becomes 200, the undeclared "extra" is dropped and "button" takes its
// default.
TEST_F(RunTool, CoercesBindsAndRunsGuiToolsOnTheGuiThread) {
  ToolResult result = run_tool("click", {{"x", "100"}, {"y", 200.9}, {"extra", 1}});
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(result.text, "left click at (100,200) on velmora-gui");
}

TEST_F(RunTool, UnknownToolAndBindingFailures) {
  ToolResult unknown = run_tool("nope", Json::object());
  EXPECT_TRUE(unknown.is_error);
  EXPECT_EQ(unknown.text, "Неизвестный инструмент: nope");

  ToolResult missing = run_tool("click", {{"x", 1}});
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.text, "Неверные аргументы для click: missing required argument 'y'");

  // A value that coercion could not convert reaches the tool, which reports it as a bad argument.
  ToolResult wrong = run_tool("click", {{"x", "abc"}, {"y", 1}});
  EXPECT_TRUE(wrong.is_error);
  EXPECT_EQ(wrong.text, "Неверные аргументы для click: argument 'x' must be an integer, got string \"abc\"");
}

// An error names the exception class without its namespace, then the message; a thrown int gives
// "unknown" and an empty message. The filesystem case compares only the beginning, as the rest of
// what() differs between standard libraries.
TEST_F(RunTool, FailuresInsideTheToolNameTheirKind) {
  EXPECT_EQ(run_tool("fail", Json::object()).text, "Ошибка инструмента fail: runtime_error: broken\n  in tool fail");
  ToolResult fs = run_tool("fail", {{"how", "fs"}});
  EXPECT_TRUE(fs.is_error);
  EXPECT_TRUE(fs.text.starts_with("Ошибка инструмента fail: filesystem_error: filesystem error: cannot open")) << fs.text;
  EXPECT_EQ(run_tool("fail", {{"how", "other"}}).text, "Ошибка инструмента fail: unknown: \n  in tool fail");
}

TEST_F(RunTool, ShortensTextOnlyAndRunsOtherToolsOnToolThreads) {
  ToolResult result = run_tool("long", nullptr);
  EXPECT_EQ(result.text, std::string(12000, 'x') + "\n\n... [пропущено символов: 6000] ...\n\n" + std::string(12000, 'x'));
  EXPECT_EQ(result.images.size(), 1u);
  EXPECT_EQ(result.meta, Json({{"k", 1}}));
}

TEST_F(RunTool, TimeOutCountsFromSubmissionAndDropsTheLateResult) {
  ToolResult result = run_tool("slow", Json::object(), 50ms);
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(result.text.starts_with("Ошибка инструмента slow: TimeoutError: \n")) << result.text;
  // The late job still runs to its end; the next call works.
  EXPECT_EQ(run_tool("slow", Json::object()).text, "late");
}

// Six calls of 100 ms each are more than the executor takes at once, so a higher limit would push
// the peak above 4.
TEST_F(RunTool, ToolExecutorRunsFourAtOnce) {
  std::atomic<int> running = 0, peak = 0;
  tool({.name = "count", .func = [&](const Args&) -> ToolResult {
          int now = ++running;
          // Raises peak to now unless another thread has already stored as much. A failed exchange
          // reloads seen, so the loop ends once peak has reached now.
          for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
          }
          std::this_thread::sleep_for(100ms);
          --running;
          return current_thread_name();
        }});
  std::vector<std::future<ToolResult>> calls;
  // run_tool blocks its caller, so each call needs a thread of its own to overlap with the others.
  for (int i = 0; i < 6; ++i) calls.push_back(std::async(std::launch::async, [] { return run_tool("count", {}); }));
  // get() waits for every call, which also keeps running and peak alive while the tool uses them
  // by reference.
  for (auto& call : calls) EXPECT_TRUE(call.get().text.starts_with("velmora-tool-"));
  EXPECT_EQ(peak, 4);
}

// The pair is the declared risk level and the text from assess. An assessment that throws leaves
// the level at 3 with no text, and an unknown tool gets 0.
TEST_F(RunTool, AssessRisk) {
  EXPECT_EQ(assess_risk("power", {{"action", "shutdown"}}), std::make_pair(3, std::string("Действие с питанием: shutdown")));
  EXPECT_EQ(assess_risk("power", {{"action", "lock"}}), std::make_pair(3, std::string()));
  EXPECT_EQ(assess_risk("power", nullptr), std::make_pair(3, std::string()));  // the assessment failed
  EXPECT_EQ(assess_risk("long", Json::object()), std::make_pair(0, std::string()));
  EXPECT_EQ(assess_risk("nope", Json::object()), std::make_pair(0, std::string()));
}

// Registering "fail" again replaces the tool but keeps its second place. A tool without a title is
// listed under its name.
TEST_F(RunTool, TitlesInRegistryOrderAndReplacementKeepsThePlace) {
  tool({.name = "fail", .func = [](const Args&) -> ToolResult { return "ok"; }, .title = "Снова"});
  EXPECT_EQ(json::compact(tool_titles()),
            R"({"click":"Клик мышью","fail":"Снова","long":"long","slow":"slow","power":"power"})");
  EXPECT_EQ(run_tool("fail", {}).text, "ok");
}

// run() returns as soon as the loop has no work left, so the pending co_await must keep the loop
// busy until the GUI thread answers. Since detached discards an exception, a failure would show as
// an empty name.
TEST_F(RunTool, RunOnAwaitsTheGuiExecutorFromTheLoop) {
  boost::asio::io_context loop;
  std::string seen;
  boost::asio::co_spawn(
      loop,
      [&]() -> boost::asio::awaitable<void> { seen = co_await run_on(gui_executor(), [] { return current_thread_name(); }); },
      boost::asio::detached);
  loop.run();
  EXPECT_EQ(seen, "velmora-gui");
}

}  // namespace
}  // namespace velmora::tools
