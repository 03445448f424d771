#include "velmora/app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "agent/agent.hpp"
#include "agent/system_prompt.hpp"
#include "config/paths.hpp"
#include "desktop/screen.hpp"
#include "platform/desktop.hpp"
#include "platform/program.hpp"
#include "platform/thread.hpp"
#include "runtime/runtime.hpp"
#include "server/server.hpp"
#include "tools/all.hpp"
#include "util/failure.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "velmora/browser.hpp"

namespace velmora {

namespace asio = boost::asio;

namespace {
constexpr const char* kLog = "velmora.main";

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return failure_message(e);
  } catch (...) {
    return "unknown error";
  }
}
}  // namespace

App::App(Flags args) : args_(args) {}

App::~App() {
  platform::on_end_request(nullptr);
  wait_for_server_thread();
}

void App::run() {
  start_server();
  if (args_.headless) {
    wait_until_quitting();
    quit();
    return;
  }
  if (!quitting_) start_tray();
  bool open_on_start = json::truthy(cfg_.get("ui", "open_window_on_start", true));
  bool hidden = args_.minimized || !open_on_start;
  if (!quitting_) run_window(hidden);
  quit();
}

void App::start_server() {
  tools::register_all();
  agent::set_screen_size_source([] {
    desktop::ScreenSize size = desktop::screen_size();
    return std::pair{size.width, size.height};
  });
  server_thread_ = std::thread([this] { server_thread_body(); });
}

void App::server_thread_body() {
  platform::set_current_thread_name("velmora-server");
  stop_event_ = std::make_unique<AsyncEvent>(loop_.get_executor());
  // Asked to end from outside (Ctrl+C, a service manager): the same orderly end as the tray's exit.
  asio::signal_set signals(loop_, SIGINT, SIGTERM);
  signals.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) quit();
  });
  platform::on_end_request([this] { quit(); });
  try {
    agent_ = std::make_unique<agent::Agent>(loop_.get_executor(), cfg_);
    server_ = std::make_unique<server::Server>(cfg_, *agent_);
    server_->window_opener = [this] { show_window(); };
  } catch (...) {
    std::string error = describe(std::current_exception());
    log::error(kLog, "server setup failed", error);
    notify(APP_NAME, "Сервер не запустился: " + error);
    quit();
    server_thread_done_ = true;
    server_thread_done_.notify_all();
    return;
  }
  asio::co_spawn(loop_, server_->run(*stop_event_), [this, &signals](std::exception_ptr failure) {
    if (failure) {
      std::string error = describe(failure);
      log::error(kLog, "server failed", error);
      notify(APP_NAME, "Сервер не запустился: " + error);
      quit();
    }
    boost::system::error_code ignored;
    signals.cancel(ignored);
    loop_.stop();
  });
  loop_.run();
  server_.reset();
  agent_.reset();
  server_thread_done_ = true;
  server_thread_done_.notify_all();
}

void App::wait_until_quitting() { quitting_.wait(false); }

void App::show_window() {
  // There is no embedded window on this platform yet: the web client opens in the default browser.
  open_web_client(cfg_.port(), cfg_.token());
}

void App::run_window(bool hidden) {
  if (auto reason = platform::window_unavailable_reason()) {
    log::warning(kLog, "окно недоступно: " + *reason);
    if (!hidden) open_web_client(cfg_.port(), cfg_.token());
    wait_until_quitting();
    return;
  }
}

void App::start_tray() {
  TrayActions actions{
      .show_window = [this] { show_window(); },
      .open_web_client =
          [this](const std::string& fragment) {
            if (!open_web_client(cfg_.port(), cfg_.token(), fragment)) throw std::runtime_error("the browser did not start");
          },
      .open_data_folder =
          [] {
            if (!platform::open_url(path_text(config::APP_DIR()))) throw std::runtime_error("the folder did not open");
          },
      .quit = [this] { quit(); }};
  auto tray = std::make_shared<Tray>(cfg_, std::move(actions));
  {
    std::lock_guard lock(tray_mutex_);
    tray_ = tray;
  }
  // A quit that came meanwhile found no tray to stop: it must not show up now.
  if (quitting_) return;
  tray->start();
  set_notifier([tray](const std::string& title, const std::string& message) { tray->notify(title, message); });
}

void App::quit() {
  if (quitting_.exchange(true)) return;
  quitting_.notify_all();
  try {
    asio::post(loop_, [this] {
      if (stop_event_) stop_event_->set();
    });
  } catch (...) {
  }
  std::shared_ptr<Tray> tray;
  {
    std::lock_guard lock(tray_mutex_);
    tray = tray_;
  }
  if (tray) tray->stop();
}

void App::wait_for_server_thread() {
  if (!server_thread_.joinable()) return;
  // The stop sequence (tunnel, relay, listener) gets a few seconds; a thread that is still stopping
  // after that must not see the process's statics torn down under it, so the process ends at once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_thread_done_ && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (server_thread_done_) {
    server_thread_.join();
  } else {
    log::warning(kLog, "server thread did not stop in time");
    std::_Exit(0);
  }
}

}  // namespace velmora
