#include <algorithm>
#include <cmath>
#include <cstdio>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/agent.hpp"
#include "agent/system_prompt.hpp"
#include "providers/window.hpp"
#include "tools/base/run.hpp"
#include "util/failure.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velmora::agent {

namespace asio = boost::asio;
using providers::ProviderError;

namespace {

constexpr const char* STOPPED = "Остановлено пользователем.";
constexpr const char* INTERRUPTED_CALL =
    "The call was interrupted before it finished (the run was stopped); no result is available.";

constexpr const char* WAITING_FOR_OWNER = "Агент ждёт: управление у владельца.";

constexpr const char* TIGHTER_WINDOW =
    "Модель не приняла запрос из-за его размера. Повторяю с меньшей историей: только последний снимок экрана и "
    "сокращённые результаты инструментов. Более ранние шаги модель больше не видит целиком.";

std::string too_large_text(const std::string& refusal) {
  return "Запрос не помещается в ограничения модели даже с сокращённой историей (" + refusal +
         "). Начните новый чат или выберите модель с большим контекстом.";
}

long long usage_count(const Json& usage, const char* key) {
  if (!usage.is_object() || !usage.contains(key)) return 0;
  return config::read_whole_number(usage[key]).value_or(0);
}

// Event members and entries, built outside the coroutines (see calls.cpp for the GCC 12 constructs
// that coroutine bodies here avoid).
Json text_member(std::string text) { return {{"text", std::move(text)}}; }

Json turn_start_members(const std::string& msg, const config::ResolvedProvider& record) {
  return {{"msg", msg}, {"model", record.model}, {"provider", record.title}};
}

Json delta_members(const std::string& msg, std::string piece) { return {{"msg", msg}, {"text", std::move(piece)}}; }

Json assistant_members(const std::string& msg, const std::string& answer, const std::string& model) {
  return {{"msg", msg}, {"text", answer}, {"model", model}};
}

// "Лимит запросов: повтор через 20 с" for a rate limit, "Сервис занят: ..." for a busy one.
Json retry_notice(net::Milliseconds pause, unsigned status) {
  long long seconds = (pause.count() + 999) / 1000;
  std::string what = status == 429 ? "Лимит запросов" : "Сервис занят";
  return {{"text", what + ": повтор через " + std::to_string(seconds) + " с"}, {"seconds", seconds}};
}

// The text of an answer that a stop or a failure cut short.
Json interrupted_members(const std::string& msg, const std::string& answer, const std::string& model) {
  Json members = assistant_members(msg, answer, model);
  members["stopped"] = true;
  return members;
}

std::string step_limit_text(long long max_steps) {
  return "Достигнут предел шагов (" + std::to_string(max_steps) + "). Напишите «продолжай», чтобы продолжить.";
}

std::string refusal_text(const Json& end) {
  Json refusal = end.value("refusal", Json());
  if (refusal.is_string() && !refusal.get<std::string>().empty())
    return "Модель отказалась выполнять запрос: " + refusal.get<std::string>();
  return "Модель отказалась выполнять запрос.";
}

// The assistant entry of a turn: its text first, then its calls in order, and the answer as its
// adapter kept it (the Anthropic blocks, the Gemini parts, the reasoning of an OpenAI-compatible turn
// with calls) for the requests that follow.
Json assistant_entry(const std::string& answer, const Json& calls, const Json& end) {
  Json content = Json::array();
  if (!answer.empty()) content.push_back(providers::text_block(answer));
  for (const Json& call : calls)
    content.push_back({{"type", "tool_use"}, {"id", call.value("id", Json(""))}, {"name", call.value("name", Json(""))},
                       {"input", call.value("input", Json::object())}});
  Json entry = {{"role", "assistant"}, {"content", std::move(content)}};
  for (const char* key : {"raw_anthropic", "raw_gemini", "raw_openai"}) {
    Json raw = end.value(key, Json());
    if ((raw.is_array() || raw.is_object()) && !raw.empty()) entry[key] = std::move(raw);
  }
  return entry;
}

Json tool_entry(Json results) { return {{"role", "tool"}, {"results", std::move(results)}}; }

// The bytes that a standard Base64 text stands for.
std::size_t decoded_size(std::string_view base64) {
  std::size_t padding = 0;
  while (padding < 2 && padding < base64.size() && base64[base64.size() - 1 - padding] == '=') ++padding;
  const std::size_t whole = base64.size() / 4 * 3 + (base64.size() % 4) * 3 / 4;
  return whole > padding ? whole - padding : 0;  // "=" alone stands for nothing
}

// Mebibytes to one decimal, rounded up (so that an image just over the limit never reads as the limit)
// and written as Russian texts write decimals: "40,5".
std::string megabytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::ceil(static_cast<double>(bytes) * 10 / (1 << 20)) / 10);
  std::string out = text;
  std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

// Every image record of a message, checked whole before any is stored: a record needs its Base64
// "data"; the count and each image's size are bounded, since every save of the session rewrites them
// and every request to the model carries them.
void check_images(const Json& images) {
  if (!images.is_array()) return;
  if (images.size() > MAX_IMAGES_PER_MESSAGE)
    throw SubmitRefused("Слишком много изображений в сообщении: " + std::to_string(images.size()) +
                        ", можно не больше " + std::to_string(MAX_IMAGES_PER_MESSAGE) + ".");
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Json& image = images[i];
    if (!image.is_object() || !image.contains("data") || !image["data"].is_string())
      throw std::invalid_argument("image record without \"data\"");
    std::size_t bytes = decoded_size(image["data"].get_ref<const std::string&>());
    if (bytes > MAX_IMAGE_BYTES)
      throw SubmitRefused("Изображение " + std::to_string(i + 1) + " слишком большое: " + megabytes(bytes) +
                          " МБ, можно не больше " + std::to_string(MAX_IMAGE_BYTES >> 20) + " МБ.");
  }
}

// {ms, usage} of "run.end".
Json run_end_members(const Run& state) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - state.started);
  return {{"ms", ms.count()}, {"usage", state.usage.to_json()}};
}

Usage turn_usage(const Json& end) {
  Json usage = end.value("usage", Json::object());
  return {.input = usage_count(usage, "input"),
          .output = usage_count(usage, "output"),
          .cache_read = usage_count(usage, "cache_read"),
          .cache_write = usage_count(usage, "cache_write")};
}

// Whether the session's last run ended with a failure, i.e. an "error" that was not the owner's stop.
bool last_run_failed(const Session& session) {
  const Json& events = session.events;
  if (events.size() < 2 || events.back().value("kind", Json()) != "run.end") return false;
  const Json& before = events[events.size() - 2];
  return before.value("kind", Json()) == "error" && !before.value("stopped", false);
}

// Whether a history entry is an answer without calls: what a failure may have cut short.
bool answer_without_calls(const Json& entry) {
  if (entry.value("role", Json()) != "assistant" || !entry.contains("content") || !entry["content"].is_array())
    return false;
  for (const Json& block : entry["content"])
    if (block.is_object() && block.value("type", Json()) == "tool_use") return false;
  return true;
}

Json owner_acted_entry() { return providers::user_entry(Json::array({providers::text_block(OWNER_ACTED_NOTE)})); }

Json ping_history() { return Json::array({providers::user_entry(Json::array({providers::text_block("ping")}))}); }

}  // namespace

bool Agent::is_running(std::string_view sid) const {
  auto it = runs_.find(std::string(sid));
  return it != runs_.end() && it->second->running;
}

void Agent::complete_interrupted_calls(Session& session) {
  if (session.history.empty()) return;
  const Json& last = session.history.back();
  if (last.value("role", Json()) != "assistant" || !last.contains("content") || !last["content"].is_array()) return;
  Json results = Json::array();
  for (const Json& block : last["content"]) {
    if (!block.is_object() || block.value("type", Json()) != "tool_use") continue;
    results.push_back({{"tool_use_id", block.value("id", Json(""))},
                       {"name", block.value("name", Json(""))},
                       {"content", INTERRUPTED_CALL},
                       {"is_error", true}});
  }
  if (!results.empty()) session.history.push_back({{"role", "tool"}, {"results", std::move(results)}});
}

Json Agent::owner_text_block(const std::string& message) {
  return providers::text_block(format_local(now_seconds(), "[%Y-%m-%d %H:%M] ") + message);
}

Json Agent::user_members(const std::string& text, Json image_ids) {
  return {{"text", text}, {"images", std::move(image_ids)}};
}

std::shared_ptr<Session> Agent::submit(std::string_view sid, std::string_view text, const Json& images) {
  check_images(images);  // before anything is stored, a new session included
  auto session = get_session(sid);
  if (is_running(session->id))
    throw SubmitRefused(BUSY_TEXT);
  if (session->external.is_object())
    throw SubmitRefused("Это чат внешнего агента (MCP): он сам вызывает инструменты, сообщения сюда не отправляются.");

  // A text of nothing but white space says nothing: it counts as no text.
  std::string message = text::trim(text).empty() ? std::string() : std::string(text);
  Json blocks = Json::array();
  if (!message.empty())
    blocks.push_back(owner_text_block(message));
  Json image_ids = Json::array();
  if (images.is_array()) {
    for (const Json& image : images) {
      Json media_type = image.value("media_type", Json());
      std::string type = media_type.is_string() && !media_type.get<std::string>().empty() ? media_type.get<std::string>()
                                                                                           : "image/jpeg";
      std::string iid = new_id(10);
      session->images.add(iid, image["data"].get<std::string>());  // checked above
      image_ids.push_back(iid);
      blocks.push_back(providers::image_block(type, image["data"]));
    }
  }
  if (blocks.empty()) throw SubmitRefused("Пустое сообщение");

  complete_interrupted_calls(*session);
  session->history.push_back(providers::user_entry(std::move(blocks)));
  if (session->title.empty()) session->title = automatic_title(message);

  start_run(session, user_members(message, std::move(image_ids)), nullptr, Json());
  return session;
}

std::shared_ptr<Session> Agent::retry(std::string_view sid) {
  auto session = find_session(sid);
  if (!session) throw SubmitRefused("Чат не найден.");
  if (is_running(session->id)) throw SubmitRefused(BUSY_TEXT);
  if (session->external.is_object()) throw SubmitRefused("Это чат внешнего агента (MCP): повторять в нём нечего.");
  if (!last_run_failed(*session)) throw SubmitRefused("Повторять нечего: последний запуск не завершился ошибкой.");

  // The failed step is asked for anew: an answer it left unfinished goes, its calls get their results.
  if (!session->history.empty() && answer_without_calls(session->history.back()))
    session->history.erase(session->history.size() - 1);
  complete_interrupted_calls(*session);
  start_run(session, Json(), nullptr, Json());
  return session;
}

std::shared_ptr<Run> Agent::reserve_run(const Session& session) {
  auto state = std::make_shared<Run>();
  state->ended = std::make_shared<AsyncEvent>(loop_);
  state->control_takes = control_.takes();
  runs_[session.id] = state;
  return state;
}

std::shared_ptr<Run> Agent::start_run(std::shared_ptr<Session> session, Json user,
                                      std::shared_ptr<ExternalOutcome> external, Json call, std::shared_ptr<Run> reserved) {
  std::shared_ptr<Run> state = reserved ? std::move(reserved) : reserve_run(*session);
  // An ended run leaves the table, so a chat that is deleted afterwards leaves nothing of it behind.
  asio::co_spawn(loop_, run(session, state, std::move(user), std::move(external), std::move(call)),
                 asio::bind_cancellation_slot(state->cancel.slot(), [this, state, sid = session->id](std::exception_ptr) {
                   state->running = false;
                   state->ended->set();
                   if (auto it = runs_.find(sid); it != runs_.end() && it->second == state) runs_.erase(it);
                 }));
  return state;
}

asio::awaitable<ExternalOutcome> Agent::external_call(std::shared_ptr<Session> session, Json call) {
  if (is_running(session->id)) throw SubmitRefused(BUSY_TEXT);
  auto outcome = std::make_shared<ExternalOutcome>();
  std::shared_ptr<Run> state = start_run(session, Json(), outcome, std::move(call));
  co_await state->ended->wait();
  outcome->stopped = state->stop_requested;
  co_return std::move(*outcome);
}

bool Agent::stop(std::string_view sid) {
  for (const auto& approval : approvals_) {
    if (approval->session_id == sid && !approval->answer) {
      approval->answer = false;
      approval->wake.cancel();
    }
  }
  auto it = runs_.find(std::string(sid));
  if (it == runs_.end() || !it->second->running) return false;
  it->second->stop_requested = true;
  it->second->cancel.emit(asio::cancellation_type::terminal);
  return true;
}

asio::awaitable<void> Agent::run(std::shared_ptr<Session> session, std::shared_ptr<Run> state, Json user,
                                 std::shared_ptr<ExternalOutcome> external, Json call) {
  std::exception_ptr failure;
  try {
    if (!user.is_null()) co_await emit(*session, "user", std::move(user));
    co_await emit(*session, "run.start");
    // A stop that came before the run began waiting anywhere still ends it here.
    if (state->stop_requested) throw boost::system::system_error(asio::error::operation_aborted);
    if (external) {
      Json record = co_await execute_call(*session, call);
      external->record = std::move(record);
    } else {
      co_await steps(session, state);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The final events must not be cut by the cancellation that may have ended the steps.
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());

  if (failure) {
    std::string error_text;
    if (state->stop_requested) {
      error_text = STOPPED;  // also when an adapter wrapped the cancellation into a failure of its own
    } else {
      try {
        std::rethrow_exception(failure);
      } catch (const ProviderError& e) {
        error_text = e.what();
      } catch (const std::exception& e) {
        log::error("velmora.agent", "run failed", exception_kind(e) + ": " + failure_message(e));
        error_text = "Ошибка: " + exception_kind(e) + ": " + failure_message(e);
      } catch (...) {
        log::error("velmora.agent", "run failed", "unknown failure");
        error_text = "Ошибка: unknown: ";
      }
    }
    Json members = text_member(error_text);
    if (state->stop_requested) members["stopped"] = true;  // the owner's own stop: no failure to show
    co_await emit(*session, "error", std::move(members));
  }
  state->running = false;  // whoever hears the run's end finds the session idle
  co_await emit(*session, "run.end", run_end_members(*state));
  try {
    co_await save(session);
  } catch (...) {
    // The session stays whole in memory; its next save writes it.
  }
  state->ended->set();
}

asio::awaitable<void> Agent::steps(std::shared_ptr<Session> owner, std::shared_ptr<Run> state) {
  Session& session = *owner;
  const config::ResolvedProvider record = cfg_.active_provider().second;
  if (record.api_key.empty() && !record.no_key)
    throw ProviderError("Не задан ключ API для «" + record.title + "». Откройте Настройки → Провайдеры.");
  if (record.model.empty())
    throw ProviderError("Не выбрана модель для «" + record.title + "». Откройте Настройки → Провайдеры.");

  const config::AgentSettings settings = cfg_.agent();
  auto provider = make_provider_(record, settings);
  // A busy or rate-limited service asks for a pause before the next try: every client is told how long.
  provider->on_retry_wait = [this, owner](net::Milliseconds pause, unsigned status) {
    if (status != 429 && pause < std::chrono::seconds(2)) return;
    asio::co_spawn(loop_, emit(*owner, "notice", retry_notice(pause, status)), asio::detached);
  };
  std::string system = make_system_prompt(cfg_);
  const long long max_steps = settings.max_steps;
  providers::Window window = providers::screenshot_window(settings.keep_screenshots);

  bool tightened = false;
  for (long long step = 1;; ++step) {
    if (step > max_steps) {
      co_await emit(session, "error", text_member(step_limit_text(max_steps)));
      co_return;
    }
    co_await wait_for_control(session, *state);
    std::string msg = new_id(10);
    co_await emit(session, "assistant.start", turn_start_members(msg, record), false);

    std::string answer;
    Json calls = Json::array();
    Json end = Json::object();
    providers::StreamHandler on_event = [&](Json event) -> asio::awaitable<void> {
      const Json type = event.value("type", Json());
      if (type == "text") {
        std::string piece = event.value("text", std::string());
        answer += piece;
        co_await emit(session, "assistant.delta", delta_members(msg, std::move(piece)), false);
      } else if (type == "tool_call") {
        calls.push_back(std::move(event));
      } else if (type == "done") {
        end = std::move(event);
      }
    };
    // A request refused for its size, before any answer, is sent once more with the tight window, which
    // the rest of the run keeps. What was streamed before a stop or a failure stays.
    Json request = providers::request_history(session.history, window);
    std::exception_ptr broken;
    while (true) {
      std::string refused;
      try {
        co_await provider->stream(system, request, on_event);
      } catch (const providers::RequestTooLarge& e) {
        if (!answer.empty() || !calls.empty() || !end.empty()) broken = std::current_exception();
        else refused = e.what();
      } catch (...) {
        broken = std::current_exception();
      }
      if (refused.empty()) break;
      if (tightened) {
        broken = std::make_exception_ptr(ProviderError(too_large_text(refused)));
        break;
      }
      tightened = true;
      window = providers::tight_window();
      log::write(log::Level::warning, "velmora.agent", "request refused for its size; retrying with a tighter window", refused);
      co_await emit(session, "notice", text_member(TIGHTER_WINDOW));
      request = providers::request_history(session.history, window);
    }
    if (broken) {
      if (!answer.empty()) {
        co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
        session.history.push_back(assistant_entry(answer, Json::array(), Json::object()));
        co_await emit(session, "assistant", interrupted_members(msg, answer, record.model));
      }
      std::rethrow_exception(broken);
    }

    const Usage usage = turn_usage(end);
    session.usage += usage;
    state->usage += usage;

    if (!answer.empty() || !calls.empty()) session.history.push_back(assistant_entry(answer, calls, end));
    if (!answer.empty()) co_await emit(session, "assistant", assistant_members(msg, answer, record.model));

    const Json stop = end.value("stop", Json());
    if (stop == "refusal") {
      co_await emit(session, "error", text_member(refusal_text(end)));
      co_return;
    }
    if (stop == "max_tokens" && calls.empty()) {
      co_await emit(session, "error", text_member("Ответ обрезан по лимиту токенов (max_tokens)."));
      co_return;
    }
    if (calls.empty()) co_return;

    Json results = Json::array();
    for (const Json& call : calls) results.push_back(co_await execute_call(session, call));
    session.history.push_back(tool_entry(std::move(results)));
    co_await save(owner);
  }
}

asio::awaitable<void> Agent::wait_for_control(Session& session, Run& state) {
  if (control_.owner_holds()) {
    co_await emit(session, "notice", text_member(WAITING_FOR_OWNER));
    co_await control_.wait_for_agent();
  }
  // Stored, so that every later request of the chat carries it at the same place.
  if (control_.takes() != state.control_takes) session.history.push_back(owner_acted_entry());
  state.control_takes = control_.takes();
}

asio::awaitable<std::vector<std::string>> Agent::list_models(std::string_view pid) {
  auto provider = make_provider_(cfg_.provider(pid), cfg_.agent());
  try {
    co_return co_await provider->list_models();
  } catch (const ProviderError&) {
    throw;
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    throw ProviderError(std::string("Не удалось получить список моделей: ") + e.what());
  } catch (const std::exception& e) {
    throw ProviderError(std::string("Не удалось получить список моделей: ") + e.what());
  }
}

asio::awaitable<std::string> Agent::test_provider(std::string_view pid) {
  auto provider = make_provider_(cfg_.provider(pid), cfg_.agent());
  Json history = ping_history();
  std::string answer;
  providers::StreamHandler on_event = [&answer](Json event) -> asio::awaitable<void> {
    if (event.value("type", Json()) == "text") answer += event.value("text", std::string());
    co_return;
  };
  co_await provider->stream("Reply with exactly: OK", history, on_event);
  answer = text::head(text::trim(answer), 200);
  if (answer.empty()) answer = "(пустой ответ)";
  co_return answer;
}

}  // namespace velmora::agent
