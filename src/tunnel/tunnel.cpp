#include "tunnel/tunnel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <fstream>
#include <mutex>
#include <thread>

#include "config/paths.hpp"
#include "net/http_client.hpp"
#include "platform/code_signature.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace velmora::tunnel {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* EXECUTABLE = "cloudflared.exe";
constexpr char PATH_SEPARATOR = ';';
#else
constexpr const char* EXECUTABLE = "cloudflared";
constexpr char PATH_SEPARATOR = ':';
#endif
constexpr std::uint64_t MAX_DOWNLOAD = 256ull << 20;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_program(const fs::path& path) {
  if (!is_file(path)) return false;
#ifdef _WIN32
  return true;
#else
  std::error_code ec;
  auto perms = fs::status(path, ec).permissions();
  return (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
#endif
}

std::string download_failure(const std::string& why) {
  return "Не удалось скачать cloudflared: " + why + ". Установите вручную: winget install Cloudflare.cloudflared";
}

std::string escape_for_regex(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

bool mentions_error(const std::string& line) { return text::to_lower(line).find("error") != std::string::npos; }

}  // namespace

std::optional<fs::path> find_cloudflared() {
  std::vector<fs::path> fixed = {config::BIN_DIR() / EXECUTABLE};
#ifdef _WIN32
  for (auto [variable, fallback] : {std::pair{"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                                    std::pair{"ProgramFiles", "C:\\Program Files"}})
    fixed.push_back(to_path(get_env(variable).value_or(fallback)) / "cloudflared" / "cloudflared.exe");
#endif
  for (const auto& candidate : fixed)
    if (is_file(candidate)) return candidate;
  std::string search = get_env("PATH").value_or("");
  std::size_t begin = 0;
  while (begin <= search.size()) {
    std::size_t end = search.find(PATH_SEPARATOR, begin);
    if (end == std::string::npos) end = search.size();
    std::string folder = search.substr(begin, end - begin);
    if (!folder.empty() && is_program(to_path(folder) / EXECUTABLE)) return to_path(folder) / EXECUTABLE;
    begin = end + 1;
  }
  return std::nullopt;
}

void verify_cloudflared_signature(const fs::path& path) { platform::verify_code_signature(path, CLOUDFLARE_SIGNER); }

// One launched process and its reader thread; the process is killed by `stop` and reaped by the reader.
struct Run {
  std::mutex mutex;
  platform::Process process;
  explicit Run(platform::Process p) : process(std::move(p)) {}
  void terminate() {
    std::lock_guard lock(mutex);
    try {
      process.kill();
    } catch (...) {
    }
  }
  int exit_code() {
    while (true) {
      {
        std::lock_guard lock(mutex);
        if (auto code = process.wait(platform::Process::Clock::now())) return *code;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// What the reader thread shares with the server thread, all under `mutex`. It outlives the tunnel
// while a reader runs; `owner` is cleared (on the loop) when the tunnel goes.
struct CloudflareTunnel::Shared {
  std::mutex mutex;
  std::string state = "stopped";
  std::string error;
  std::optional<std::string> url;
  std::shared_ptr<Run> current;
  std::optional<asio::any_io_executor> loop;
  unsigned stops = 0;
  CloudflareTunnel* owner = nullptr;

  // Hands a notification to the loop without waiting for it (from the reader thread).
  void schedule(const std::shared_ptr<Shared>& self) {
    std::optional<asio::any_io_executor> target;
    {
      std::lock_guard lock(mutex);
      target = loop;
    }
    if (!target) return;
    asio::post(*target, [self, executor = *target] {
      if (self->owner) asio::co_spawn(executor, self->owner->notify(), asio::detached);
    });
  }
};

namespace {

void read_output(std::shared_ptr<CloudflareTunnel::Shared> shared, std::shared_ptr<Run> run, Regex address) {
  platform::set_current_thread_name("velmora-tunnel");
  while (auto raw = run->process.read_line(platform::Stream::err)) {
    std::string line = text::sanitize_utf8(*raw);
    bool changed = false;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->current != run) continue;
      auto found = shared->url ? std::nullopt : address.find(line);
      if (found) {
        shared->url = line.substr(found->first, found->second - found->first);
        shared->state = "running";
        log::info("velmora.tunnel", "cloudflare tunnel: " + *shared->url);
        changed = true;
      } else if (shared->state == "starting" && mentions_error(line)) {
        shared->error = text::tail(text::trim(line), 300);
      }
    }
    if (changed) shared->schedule(shared);
  }
  int code = run->exit_code();
  {
    std::lock_guard lock(shared->mutex);
    if (shared->state == "stopped" || shared->current != run) return;
    shared->state = code == 0 ? "stopped" : "error";
    if (code != 0 && shared->error.empty()) shared->error = "cloudflared завершился с кодом " + std::to_string(code);
    shared->url.reset();
    shared->current.reset();
  }
  shared->schedule(shared);
}

}  // namespace

CloudflareTunnel::CloudflareTunnel(int port, ChangeCallback on_change)
    : port_(port), on_change_(std::move(on_change)), shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
}

CloudflareTunnel::~CloudflareTunnel() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
    run = std::exchange(shared_->current, nullptr);
  }
  if (run) run->terminate();
}

Json CloudflareTunnel::status() const {
  std::lock_guard lock(shared_->mutex);
  return {{"type", "tunnel"},
          {"state", shared_->state},
          {"url", shared_->url ? Json(*shared_->url) : Json()},
          {"error", shared_->error}};
}

std::string CloudflareTunnel::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

std::optional<std::string> CloudflareTunnel::url() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->url;
}

void CloudflareTunnel::set(std::string state, std::optional<std::string> error) {
  std::lock_guard lock(shared_->mutex);
  shared_->state = std::move(state);
  if (error) shared_->error = std::move(*error);
}

asio::awaitable<void> CloudflareTunnel::notify() {
  if (!on_change_) co_return;
  try {
    co_await on_change_(status());
  } catch (...) {
    // A failing listener never stops the tunnel.
  }
}

asio::awaitable<fs::path> CloudflareTunnel::ensure_binary() {
  if (auto found = find_cloudflared()) co_return *found;
  set("downloading", "");
  co_await notify();

  fs::path target = config::BIN_DIR() / EXECUTABLE;
  fs::path part = target;
  part += ".part";
  std::string failure;
  try {
    fs::create_directories(target.parent_path());
    net::ClientOptions options;
    options.timeouts = {std::chrono::seconds(30), std::chrono::seconds(300), std::chrono::seconds(300)};
    options.max_redirects = 10;
    net::HttpClient client(options);
    net::Request request;  // a named request: GCC 12 mishandles braced temporaries in co_await
    request.url = download_url;
    net::Response response = co_await client.send(std::move(request));
    if (response.status() < 200 || response.status() > 299)
      throw std::runtime_error("сервер ответил статусом " + std::to_string(response.status()));
    {
      std::ofstream file(part, std::ios::binary | std::ios::trunc);
      if (!file) throw std::runtime_error("не удалось создать " + path_text(part));
      std::uint64_t written = 0;
      while (true) {
        std::string piece = co_await response.read_some();
        if (piece.empty()) break;
        // cloudflared is some tens of megabytes; a download that goes on must not fill the disk.
        written += piece.size();
        if (written > MAX_DOWNLOAD) throw std::runtime_error("файл больше 256 МиБ");
        for (std::size_t at = 0; at < piece.size(); at += 65536)
          file.write(piece.data() + at, static_cast<std::streamsize>(std::min<std::size_t>(65536, piece.size() - at)));
        if (!file) throw std::runtime_error("не удалось записать " + path_text(part));
      }
      file.close();
      if (!file) throw std::runtime_error("не удалось записать " + path_text(part));
    }
    verify(part);
    fs::permissions(part, fs::perms::owner_exec, fs::perm_options::add);
    fs::rename(part, target);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) {
      std::error_code ignored;
      fs::remove(part, ignored);
      throw;
    }
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    std::error_code ignored;
    fs::remove(part, ignored);
    throw std::runtime_error(download_failure(failure));
  }
  co_return target;
}

asio::awaitable<void> CloudflareTunnel::start() {
  unsigned stops = 0;
  {
    std::lock_guard lock(shared_->mutex);
    const std::string& state = shared_->state;
    if (state == "starting" || state == "running" || state == "downloading") co_return;
    shared_->loop = co_await asio::this_coro::executor;
    stops = shared_->stops;
  }
  fs::path executable;
  std::string failure;
  try {
    executable = co_await ensure_binary();
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  {
    // A stop during the download wins over its outcome: nothing is launched, nothing reported.
    std::lock_guard lock(shared_->mutex);
    if (shared_->stops != stops) co_return;
  }
  if (!failure.empty()) {
    set("error", failure);
    co_await notify();
    co_return;
  }

  {
    std::lock_guard lock(shared_->mutex);
    shared_->state = "starting";
    shared_->error.clear();
    shared_->url.reset();
  }
  co_await notify();

  std::shared_ptr<Run> run;
  try {
    platform::SpawnOptions spawn{.argv = {path_text(executable), "tunnel", "--url", "http://127.0.0.1:" + std::to_string(port_),
                                          "--no-autoupdate", "--protocol", "http2"},
                                 .capture_stdout = false,
                                 .capture_stderr = true};
    run = std::make_shared<Run>(platform::Process::start(spawn));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!run) {
    set("error", "Не удалось запустить cloudflared: " + failure);
    co_await notify();
    co_return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stops != stops) {  // stopped while the change was being sent
      run->terminate();
      co_return;
    }
    shared_->current = run;
  }
  Regex address("https://[a-z0-9-]+\\." + escape_for_regex(domain), Regex::Options{.caseless = false});
  std::thread(read_output, shared_, run, std::move(address)).detach();
}

asio::awaitable<void> CloudflareTunnel::stop() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->state = "stopped";
    shared_->url.reset();
    ++shared_->stops;
    run = std::exchange(shared_->current, nullptr);
  }
  if (run) run->terminate();
  co_await notify();
}

}  // namespace velmora::tunnel
