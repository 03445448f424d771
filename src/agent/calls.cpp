#include <chrono>
#include <functional>

#include "agent/agent.hpp"
#include "runtime/executor.hpp"
#include "runtime/runtime.hpp"
#include "tools/base/registry.hpp"
#include "tools/base/run.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace velmora::agent {

namespace asio = boost::asio;

namespace {

constexpr const char* INVALID_JSON = "Arguments were not valid JSON. Repeat the call with correct JSON arguments.";
constexpr const char* DECLINED = DECLINED_RESULT;

// Only "off" turns approvals off: any other value (absent, null, a typing error in the file) asks as
// "ask" does, so a damaged setting never lets a dangerous call through unasked.
bool needs_approval(config::SafetyMode mode, int risk) {
  switch (mode) {
    case config::SafetyMode::off: return false;
    case config::SafetyMode::strict: return risk >= 2;
    case config::SafetyMode::ask: break;
  }
  return risk >= 3;
}

std::string title_of(const std::string& name) {
  Json titles = tools::tool_titles();
  return titles.contains(name) ? titles[name].get<std::string>() : name;
}

// Records and event members, built outside the coroutines: GCC 12 miscompiles several constructs in
// coroutine bodies (braced initialisers with string literals, lambdas with init-captures, structured
// bindings, conditional temporaries across a co_await), so coroutines here keep to plain statements.
Json invalid_json_record(const Json& tool_use_id, const std::string& name) {
  return {{"tool_use_id", tool_use_id}, {"name", name}, {"is_error", true}, {"content", INVALID_JSON}};
}

Json declined_record(const Json& tool_use_id, const std::string& name) {
  return {{"tool_use_id", tool_use_id}, {"name", name}, {"content", DECLINED}, {"is_error", true}};
}

Json held_record(const Json& tool_use_id, const std::string& name) {
  return {{"tool_use_id", tool_use_id}, {"name", name}, {"content", OWNER_HOLDS_RESULT}, {"is_error", false}};
}

Json carried_out_record(const Json& tool_use_id, const std::string& name, tools::ToolResult& result) {
  return {{"tool_use_id", tool_use_id}, {"name", name}, {"content", std::move(result.text)},
          {"is_error", result.is_error}, {"images", std::move(result.images)}};
}

// An external agent's call carries its mark into the event.
Json call_event(const std::string& call_id, const std::string& name, const Json& args, const std::string& title,
                const Json& call) {
  Json event = {{"call", call_id}, {"name", name}, {"args", args}, {"title", title}};
  if (call.contains("external")) event["external"] = call["external"];
  return event;
}

Json declined_event(const std::string& call_id, const std::string& name) {
  return {{"call", call_id}, {"name", name}, {"text", DECLINED}, {"is_error", true}, {"declined", true}};
}

// The card tells the owner that the call waited for them; the text is the model's.
Json held_event(const std::string& call_id, const std::string& name) {
  return {{"call", call_id}, {"name", name}, {"text", OWNER_HOLDS_RESULT}, {"is_error", false}, {"held", true}};
}

Json result_event(const std::string& call_id, const std::string& name, const tools::ToolResult& result,
                  Json image_ids, long long ms) {
  return {{"call", call_id}, {"name", name}, {"text", text::head(result.text, 4000)}, {"is_error", result.is_error},
          {"images", std::move(image_ids)}, {"ms", ms}, {"meta", result.meta}};
}

Json approval_request_event(const PendingApproval& approval, const std::string& title) {
  return {{"approval", approval.id}, {"name", approval.tool}, {"args", approval.args}, {"reason", approval.reason},
          {"title", title}};
}

Json approval_result_event(const PendingApproval& approval) {
  return {{"approval", approval.id}, {"allowed", *approval.answer}};
}

// The rating for the worker pool: it may read files and ask the desktop which window has the focus.
std::function<std::pair<int, std::string>()> rating_job(std::string name, Json args) {
  return [name = std::move(name), args = std::move(args)] { return tools::assess_risk(name, args); };
}

// The blocking call for the worker pool.
std::function<tools::ToolResult()> tool_job(std::string name, Json args, tools::CallContext context) {
  return [name = std::move(name), args = std::move(args), context] { return tools::run_tool(name, args, context); };
}

bool touches_desktop(const std::string& name) {
  const tools::ToolSpec* spec = tools::REGISTRY.find(name);
  return spec && spec->gui;
}

}  // namespace

asio::awaitable<Json> Agent::execute_call(Session& session, const Json& call) {
  std::string name = call.value("name", Json("")).is_string() ? call["name"].get<std::string>() : "";
  Json args = call.value("input", Json());
  if (args.is_null()) args = Json::object();
  Json tool_use_id = call.value("id", Json(""));

  if (args.is_object() && args.contains("_invalid_json"))
    co_return invalid_json_record(tool_use_id, name);

  std::string call_id = new_id(10);
  std::string title = title_of(name);
  co_await emit(session, "tool.call", call_event(call_id, name, args, title, call));

  // A desktop call while the owner drives is neither rated nor asked about: it does not run.
  const bool gui = touches_desktop(name);
  bool held = gui && control_.owner_holds();
  // Read at each call: a change of the settings counts from the next call, in a run under way too.
  const config::AgentSettings settings = cfg_.agent();
  if (!held) {
    std::pair<int, std::string> rating = co_await offload(rating_job(name, args));
    if (needs_approval(settings.safety_mode, rating.first)) {
      std::string reason = rating.second.empty() ? "Действие требует подтверждения" : rating.second;
      bool allowed = co_await ask_approval(session, name, args, reason);
      if (!allowed) {
        co_await emit(session, "tool.result", declined_event(call_id, name));
        co_return declined_record(tool_use_id, name);
      }
    }
    held = gui && control_.owner_holds();  // the owner may have taken control during the approval
  }
  if (held) {
    co_await emit(session, "tool.result", held_event(call_id, name));
    co_return held_record(tool_use_id, name);
  }

  auto started = std::chrono::steady_clock::now();
  tools::ToolResult result = co_await offload(tool_job(name, args, tools::call_context(settings)));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

  Json image_ids = Json::array();
  for (const Json& image : result.images) {
    std::string iid = new_id(10);
    const Json data = image.value("data", Json(""));
    session.images.add(iid, data.is_string() ? data.get<std::string>() : "");
    image_ids.push_back(iid);
  }
  co_await emit(session, "tool.result", result_event(call_id, name, result, std::move(image_ids), ms));
  co_return carried_out_record(tool_use_id, name, result);
}

asio::awaitable<bool> Agent::ask_approval(Session& session, std::string_view name, const Json& args,
                                           std::string_view reason) {
  auto approval = std::make_shared<PendingApproval>(loop_);
  approval->id = new_id(10);
  approval->session_id = session.id;
  approval->tool = name;
  approval->args = args;
  approval->reason = reason;
  approval->wake.expires_after(approval_timeout);
  approvals_.push_back(approval);

  std::exception_ptr failure;
  try {
    approval->title = title_of(approval->tool);
    co_await emit(session, "approval.request", approval_request_event(*approval, approval->title));
    tell_approvals_changed();
    while (!approval->answer) {
      boost::system::error_code ec;
      co_await approval->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      // A stop declines the approval and cancels the run at once: the cancellation wins.
      if (state.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
      if (!ec && !approval->answer) approval->answer = false;  // the time ran out
    }
  } catch (...) {
    failure = std::current_exception();
  }
  std::erase(approvals_, approval);
  tell_approvals_changed();
  if (failure) std::rethrow_exception(failure);

  co_await emit(session, "approval.result", approval_result_event(*approval));
  co_return *approval->answer;
}

bool Agent::resolve_approval(std::string_view aid, bool allow) {
  for (const auto& approval : approvals_) {
    if (approval->id != aid) continue;
    if (approval->answer) return false;
    approval->answer = allow;
    approval->wake.cancel();
    tell_approvals_changed();
    return true;
  }
  return false;
}

Json Agent::pending_approvals() const {
  Json out = Json::array();
  for (const auto& approval : approvals_) {
    if (approval->answer) continue;
    out.push_back({{"id", approval->id}, {"session", approval->session_id}, {"tool", approval->tool},
                   {"args", approval->args}, {"reason", approval->reason}});
  }
  return out;
}

void Agent::tell_approvals_changed() const {
  if (!approvals_changed) return;
  std::vector<ApprovalNotice> waiting;
  for (const auto& approval : approvals_)
    if (!approval->answer) waiting.push_back({approval->id, approval->title, approval->reason});
  try {
    approvals_changed(waiting);
  } catch (const std::exception& e) {
    log::warning("velmora.agent", std::string("approval notice failed: ") + e.what());
  }
}

}  // namespace velmora::agent
