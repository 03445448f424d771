#include "runtime/runtime.hpp"

#include <memory>
#include <mutex>

#include "util/log.hpp"

namespace velmora {

namespace {
std::mutex g_notifier_mutex;
std::shared_ptr<const Notifier> g_notifier;
}  // namespace

void set_notifier(Notifier notifier) {
  std::lock_guard lock(g_notifier_mutex);
  g_notifier = notifier ? std::make_shared<const Notifier>(std::move(notifier)) : nullptr;
}

void notify(const std::string& title, const std::string& message) {
  std::shared_ptr<const Notifier> notifier;
  {
    std::lock_guard lock(g_notifier_mutex);
    notifier = g_notifier;
  }
  if (notifier) {
    try {
      (*notifier)(title, message);
      return;
    } catch (const std::exception& e) {
      log::warning("velmora", std::string("notify failed: ") + e.what());
    } catch (...) {
      log::warning("velmora", "notify failed: unknown error");
    }
  }
  log::info("velmora", "NOTIFY " + title + ": " + message);
}

std::filesystem::path setup_logging(const std::filesystem::path& log_dir) {
  std::filesystem::create_directories(log_dir);
  auto file = log_dir / "velmora.log";
  log::open_file(file, 2'000'000, 3);
  log::set_threshold("", log::Level::info);
  for (const char* quiet : {loggers::HTTP_CLIENT, loggers::MODEL_CLIENT, loggers::ACCESS, loggers::COM})
    log::set_threshold(quiet, log::Level::warning);
  log::set_threshold(loggers::EVENT_LOOP, log::Level::critical);
  return file;
}

}  // namespace velmora
