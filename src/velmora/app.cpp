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
constexpr const char* LOG = "velmora.main";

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
  // A quit begun on another thread (the tray's exit entry) may still be using the App.
  if (quitting_) quit_done_->wait(false);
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
  bool hidden = args_.minimized || !cfg_.open_window_on_start();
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
    agent_->approvals_changed = [this](const std::vector<agent::ApprovalNotice>& waiting) { show_approvals(waiting); };
  } catch (...) {
    std::string error = describe(std::current_exception());
    log::error(LOG, "server setup failed", error);
    notify(APP_NAME, "Сервер не запустился: " + error);
    quit();
    server_thread_done_ = true;
    server_thread_done_.notify_all();
    return;
  }
  asio::co_spawn(loop_, server_->run(*stop_event_), [this, &signals](std::exception_ptr failure) {
    if (failure) {
      std::string error = describe(failure);
      log::error(LOG, "server failed", error);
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

// Server thread. An answer from the desktop takes the web clients' way: resolve_approval on the loop.
void App::show_approvals(const std::vector<agent::ApprovalNotice>& waiting) {
  std::shared_ptr<Tray> tray;
  {
    std::lock_guard lock(tray_mutex_);
    tray = tray_;
  }
  if (!tray) {  // no icon (headless): the notifier's log lines, each approval once
    if (!iconless_tray_) iconless_tray_ = std::make_shared<Tray>(cfg_, TrayActions{});
    tray = iconless_tray_;
  }
  tray->show_approvals(waiting, [this](const std::string& id, bool allow) {
    asio::post(loop_, [this, id, allow] {
      if (agent_) agent_->resolve_approval(id, allow);
    });
  });
}

void App::wait_until_quitting() { quit_done_->wait(false); }

void App::show_window() {
  {
    // Requests to a window are posted to its thread and cannot fail here, so while a window exists
    // --browser changes nothing.
    std::lock_guard lock(window_mutex_);
    if (window_) {
      window_asked_ = true;
      window_->show();
      window_->restore();
      return;
    }
  }
  open_web_client(cfg_.port(), cfg_.token());
}

void App::run_window(bool hidden) {
  try {
    auto window = platform::ProgramWindow::make({
        .title = APP_NAME,
        .url = web_client_address(cfg_.port(), cfg_.token()),
        .width = 1120,
        .height = 780,
        .min_width = 420,
        .min_height = 600,
        .hidden = hidden,
        .background = 0x0b0f17,
        .storage_folder = config::APP_DIR() / "webview",
        .developer_tools = false,
        .on_close = [this] { return allow_window_close(); },
    });
    platform::ProgramWindow* running = window.get();
    {
      std::lock_guard lock(window_mutex_);
      // A quit that came first found no window to destroy: this one must not outlive it.
      if (quitting_) return;
      window_ = std::move(window);
    }
    running->run();
    forget_window();
  } catch (const platform::ProgramWindowError& e) {
    forget_window();
    log::warning(LOG, std::string("окно WebView2 не открылось: ") + e.what());
    // A hidden window may fail only once it is asked for (x11 makes it then): the browser answers that.
    if (!hidden || window_asked_) open_web_client(cfg_.port(), cfg_.token());
    wait_until_quitting();
  }
}

// The close button hides the window; the program goes on in the tray until it quits.
bool App::allow_window_close() {
  if (quitting_) return true;
  std::lock_guard lock(window_mutex_);
  if (window_) window_->hide();
  return false;
}

// Main thread: the window object is destroyed outside the lock, on the thread that made it.
void App::forget_window() {
  std::unique_ptr<platform::ProgramWindow> gone;
  std::lock_guard lock(window_mutex_);
  gone = std::move(window_);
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
  const std::shared_ptr<std::atomic<bool>> done = quit_done_;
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
  {
    std::lock_guard lock(window_mutex_);
    if (window_) window_->destroy();  // ends the window loop on the main thread
  }
  // Last: the main thread, waiting for this, may destroy the App as soon as it sees it.
  *done = true;
  done->notify_all();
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
    log::warning(LOG, "server thread did not stop in time");
    std::_Exit(0);
  }
}

}  // namespace velmora
