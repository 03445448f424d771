#pragma once
// The running program: the server thread with its event loop, the tray, the window, and the orderly end.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "platform/program_window.hpp"
#include "util/async_event.hpp"
#include "velmora/cli.hpp"
#include "velmora/tray.hpp"

namespace velmora {

namespace server {
class Server;
}
namespace agent {
class Agent;
struct ApprovalNotice;
}

class App {
 public:
  // Loads the settings; throws std::filesystem::filesystem_error when they cannot be written.
  explicit App(Flags args);
  ~App();

  // Runs on the main thread until the program ends.
  void run();
  void start_server();
  void show_window();
  void run_window(bool hidden);
  void start_tray();
  // Ends the program; any thread, any number of times; only the first call acts.
  void quit();

  config::Config& cfg() { return cfg_; }

 private:
  void server_thread_body();
  void wait_until_quitting();
  void wait_for_server_thread();
  bool allow_window_close();
  void forget_window();
  void show_approvals(const std::vector<agent::ApprovalNotice>& waiting);

  Flags args_;
  config::Config cfg_;
  boost::asio::io_context loop_;
  std::unique_ptr<AsyncEvent> stop_event_;     // made and touched on the server thread
  std::unique_ptr<agent::Agent> agent_;        // made and touched on the server thread
  std::unique_ptr<server::Server> server_;     // made and touched on the server thread
  std::atomic<bool> quitting_{false};
  // quit() has done its work, which may run on the tray's thread. Shared, so that quit() can still
  // signal it when the waiter has already seen it set and destroyed the App.
  std::shared_ptr<std::atomic<bool>> quit_done_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex tray_mutex_;        // guards tray_: quit() may come from any thread while the tray starts
  std::shared_ptr<Tray> tray_;   // shared with the process notifier
  std::shared_ptr<Tray> iconless_tray_;  // server thread: tells the approvals where no tray started
  std::thread server_thread_;
  std::atomic<bool> server_thread_done_{false};
  // The window is made, run and destroyed on the main thread; other threads only post requests to it,
  // under the lock, which also orders its making against an early quit.
  std::mutex window_mutex_;
  std::unique_ptr<platform::ProgramWindow> window_;
  std::atomic<bool> window_asked_{false};  // show_window() reached the window
};

}  // namespace velmora
