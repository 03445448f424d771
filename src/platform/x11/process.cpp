// Child processes through posix_spawn: each child leads a new process group, so a kill of the group
// ends what it started too; output comes through close-on-exec pipes read with poll. Every descriptor
// above the three standard streams is closed in the child: Asio's sockets and what libraries open are
// not close-on-exec, and a child that inherited the listening socket would keep the port after we end.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace velmora::platform {

namespace {
std::string errno_text(int error) { return std::system_category().message(error); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Milliseconds left until the deadline for poll: -1 waits without end.
int poll_timeout(Process::Clock::time_point deadline) {
  if (deadline == Process::Clock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Process::Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Owns the spawn attributes and file actions for the length of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};
}  // namespace

struct Process::Impl {
  pid_t pid = -1;
  int fds[2] = {-1, -1};      // read ends of the captured stdout and stderr
  std::string pending[2];     // read_line's bytes after the last line given out
  std::size_t capture_limit = std::string::npos;
  std::uint64_t left_out[2] = {0, 0};
  bool reaped = false;
  int exit_code = 0;

  ~Impl() {
    for (int& fd : fds) close_fd(fd);
  }

  void reap(int status) {
    reaped = true;
    exit_code = exit_code_of(status);
  }

  // One read from a stream into `sink` (null drops the bytes), within `limit`; closes the stream at its end.
  void read_some(int index, std::string* sink, std::size_t limit = std::string::npos) {
    char buffer[65536];
    ssize_t n = ::read(fds[index], buffer, sizeof buffer);
    if (n > 0) {
      if (sink) append_keeping_ends(*sink, {buffer, static_cast<std::size_t>(n)}, limit, left_out[index]);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      close_fd(fds[index]);
    }
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (impl_ && !impl_->reaped) kill();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Process::~Process() {
  if (impl_ && !impl_->reaped) kill();
}

Process Process::start(const SpawnOptions& options) {
  if (options.argv.empty()) throw SpawnError("empty command");
  if (!options.cwd.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options.cwd, ec))
      throw SpawnError("working directory not found: " + options.cwd);
  }
  auto impl = std::make_unique<Impl>();
  impl->capture_limit = options.capture_limit;
  SpawnSetup setup;
  int write_ends[2] = {-1, -1};
  auto cleanup = [&] {
    for (int& fd : write_ends) close_fd(fd);
  };
  const bool capture[2] = {options.capture_stdout, options.capture_stderr};
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  for (int i = 0; i < 2; ++i) {
    int target = i + 1;
    if (!capture[i]) {
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
      continue;
    }
    int ends[2];
    // Close-on-exec, so that children spawned at the same time by other threads do not inherit them.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      int error = errno;
      cleanup();
      throw SpawnError("cannot create a pipe: " + errno_text(error));
    }
    impl->fds[i] = ends[0];
    write_ends[i] = ends[1];
    posix_spawn_file_actions_adddup2(&setup.actions, ends[1], target);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd.c_str());
  // Last, after the pipes' write ends have been put in place as 1 and 2.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // A group of its own; signal mask and the dispositions the program may have changed are reset.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int rc = ::posix_spawnp(&impl->pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
  cleanup();
  if (rc == ENOENT) throw ProgramNotFound(errno_text(rc) + ": '" + options.argv[0] + "'");
  if (rc != 0) throw SpawnError(errno_text(rc) + ": '" + options.argv[0] + "'");
  return Process(std::move(impl));
}

long Process::pid() const { return impl_->pid; }

std::uint64_t Process::left_out(Stream stream) const { return impl_->left_out[stream == Stream::out ? 0 : 1]; }

bool Process::read_to_end(std::string* out, std::string* err, Clock::time_point deadline) {
  std::string* sinks[2] = {out, err};
  while (impl_->fds[0] >= 0 || impl_->fds[1] >= 0) {
    pollfd polls[2];
    int indexes[2], count = 0;
    for (int i = 0; i < 2; ++i) {
      if (impl_->fds[i] < 0) continue;
      polls[count] = {impl_->fds[i], POLLIN, 0};
      indexes[count++] = i;
    }
    int ready = ::poll(polls, static_cast<nfds_t>(count), poll_timeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;  // the deadline passed
    for (int k = 0; k < count; ++k) {
      if (polls[k].revents) impl_->read_some(indexes[k], sinks[indexes[k]], impl_->capture_limit);
    }
  }
  return true;
}

std::optional<std::string> Process::read_line(Stream stream) {
  int index = stream == Stream::out ? 0 : 1;
  std::string& pending = impl_->pending[index];
  std::size_t scanned = 0;
  while (true) {
    std::size_t end = pending.find('\n', scanned);
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned = pending.size();
    if (impl_->fds[index] < 0) {
      if (pending.empty()) return std::nullopt;
      return std::exchange(pending, {});
    }
    impl_->read_some(index, &pending);
  }
}

std::optional<int> Process::wait(Clock::time_point deadline) {
  if (impl_->reaped) return impl_->exit_code;
  auto step = std::chrono::milliseconds(1);
  while (true) {
    int status = 0;
    bool forever = deadline == Clock::time_point::max();
    pid_t rc = ::waitpid(impl_->pid, &status, forever ? 0 : WNOHANG);
    if (rc == impl_->pid) {
      impl_->reap(status);
      return impl_->exit_code;
    }
    if (rc < 0 && errno != EINTR) {  // not our child any more: nothing left to wait for
      impl_->reaped = true;
      impl_->exit_code = -1;
      return impl_->exit_code;
    }
    if (rc == 0) {
      auto now = Clock::now();
      if (now >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
      step = std::min(step * 2, std::chrono::milliseconds(50));
    }
  }
}

void Process::kill() {
  if (impl_->reaped) return;
  // The child leads its group, and its pid stays reserved until it is reaped, so the group id is ours.
  ::kill(-impl_->pid, SIGKILL);
  ::kill(impl_->pid, SIGKILL);
  wait(Clock::time_point::max());
}

void Process::detach() {
  if (!impl_->reaped) {
    std::thread([pid = impl_->pid] { ::waitpid(pid, nullptr, 0); }).detach();
    impl_->reaped = true;
  }
  for (int& fd : impl_->fds) close_fd(fd);
}

}  // namespace velmora::platform
