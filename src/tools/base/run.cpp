/*
 * Carries a tool call from the model's arguments to the tool's function and back, and rates calls.
 * run_tool finds the spec, coerces the arguments and posts a job to one of two executors; there
 * call fills in defaults, runs the function and turns exceptions into error results, which come
 * back through a promise. assess_risk uses the same registry but runs the tool's rating callbacks
 * directly on the caller's thread, with the arguments uncoerced.
 */
#include "tools/base/run.hpp"

#include <future>
#include <memory>

#include "runtime/executor.hpp"
#include "tools/base/registry.hpp"
#include "tools/base/text.hpp"
#include "util/failure.hpp"

namespace velmora::tools {

namespace {

ToolResult tool_failure(std::string_view name, std::string_view kind, std::string_view what,
                        std::string_view where) {
  std::string text = "Ошибка инструмента " + std::string(name) + ": " + std::string(kind) + ": " +
                     std::string(what) + "\n  in " + std::string(where);
  return ToolResult::error(std::move(text));
}

ToolResult binding_failure(std::string_view name, std::string_view what) {
  return ToolResult::error("Неверные аргументы для " + std::string(name) + ": " + std::string(what));
}

// Every declared parameter gets the model's value or its default; a required one without value fails.
Args bind(const ToolSpec& spec, Json coerced, const CallContext& context) {
  for (const Param& p : spec.params) {
    // A key present with a null value counts as given, so the default does not replace it.
    if (coerced.contains(p.name)) continue;
    if (p.required()) throw ArgumentError("missing required argument '" + p.name + "'");
    coerced[p.name] = *p.default_value;
  }
  return Args(std::move(coerced), context);
}

ToolResult call(const ToolSpec& spec, Json coerced, const CallContext& context) {
  try {
    // bind runs inside the try, so a missing argument and an ArgumentError thrown by the tool
    // itself end in the same binding message.
    ToolResult result = spec.func(bind(spec, std::move(coerced), context));
    result.text = truncate(result.text);
    return result;
  } catch (const ArgumentError& e) {
    return binding_failure(spec.name, e.what());
  } catch (const std::exception& e) {
    return tool_failure(spec.name, exception_kind(e), failure_message(e), "tool " + spec.name);
  } catch (...) {
    return tool_failure(spec.name, "unknown", "", "tool " + spec.name);
  }
}

}  // namespace

ToolResult run_tool(std::string_view name, const Json& args, const CallContext& context,
                    std::chrono::milliseconds limit) {
  const ToolSpec* spec = REGISTRY.find(name);
  if (!spec) return ToolResult::error("Неизвестный инструмент: " + std::string(name));
  // The clock starts before the job is queued, so time spent behind other jobs counts against the
  // limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  Json coerced = coerce_args(*spec, args);

  auto promise = std::make_shared<std::promise<ToolResult>>();
  auto future = promise->get_future();
  Executor& executor = spec->gui ? gui_executor() : tool_executor();
  // The job owns copies of the arguments and context and shares the promise, because this function
  // may return on time-out while the job still runs.
  executor.post([spec, promise, coerced = std::move(coerced), context]() mutable {
    promise->set_value(call(*spec, std::move(coerced), context));
  });
  // A job that outlives the limit runs on to its end; its result is dropped with the promise.
  if (future.wait_until(deadline) != std::future_status::ready)
    return tool_failure(spec->name, "TimeoutError", "", "run_tool, waiting for " + spec->name);
  return future.get();
}

std::pair<int, std::string> assess_risk(std::string_view name, const Json& args) {
  const ToolSpec* spec = REGISTRY.find(name);
  if (!spec) return {0, ""};
  int level = spec->risk;
  std::string reason;
  if (spec->risk_of) {
    try {
      // This rating replaces the tool's fixed risk and may be lower. If it throws, level still
      // holds the fixed risk, so a tool of risk 1 ends at 3.
      level = spec->risk_of(args.is_null() ? Json::object() : args);
    } catch (...) {
      level = std::max(level, 3);  // a call that cannot be rated is asked about
    }
  }
  if (spec->assess) {
    try {
      reason = spec->assess(args.is_null() ? Json::object() : args);
    } catch (...) {
      reason.clear();  // a failing assessment leaves the tool's own risk
    }
  }
  if (!reason.empty()) level = std::max(level, 3);
  return {level, reason};
}

}  // namespace velmora::tools
