// Child processes through CreateProcessW. Each child starts suspended, joins a job object of its own
// that kills everything in it when the job's last handle closes, and only then runs: whatever it starts
// is in the job too, so kill() ends the whole tree. Output comes through named pipes whose read ends
// are overlapped, so that reads wait with a deadline. The child inherits its three standard handles
// and nothing else (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): not the program's sockets, not its files.
#include "platform/process.hpp"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <filesystem>
#include <utility>

#include "platform/win32/wide.hpp"
#include "util/ids.hpp"

namespace velmora::platform {

namespace fs = std::filesystem;
using win32::Handle;

namespace {

constexpr DWORD PIPE_BUFFER = 65536;
constexpr UINT KILLED_EXIT_CODE = 1;

[[noreturn]] void spawn_failed(const std::string& what, DWORD error) {
  throw SpawnError(what + ": " + win32::error_text(error));
}

// "{the system's words}: '{program}'", worded as the POSIX backend words it: without the full stop
// that ends the system's sentence, since the name follows.
std::string failure_with(DWORD error, const std::string& program) {
  std::string words = win32::error_text(error);
  if (words.ends_with('.')) words.pop_back();
  return words + ": '" + program + "'";
}

std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Quoted so that the C runtime's parser (CommandLineToArgvW) gives the argument back unchanged:
// backslashes count only before a double quote.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// cmd.exe does not parse its command line by the C runtime's rules: /c takes the rest of the line as
// command text, so its arguments are joined as they are (the caller quotes for cmd). Everything else
// gets each argument quoted.
std::wstring command_line(const fs::path& program, const std::vector<std::string>& argv) {
  const bool verbatim = lower(program.filename().native()) == L"cmd.exe";
  std::wstring line = L"\"" + to_wide(argv[0]) + L"\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += L' ';
    if (verbatim) line += to_wide(argv[i]);
    else append_quoted(line, to_wide(argv[i]));
  }
  return line;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The program file for argv[0]: a name with a folder in it is taken as a path; a bare name is looked
// up in the folders of PATH. Either way a name without the extension is tried with each of PATHEXT's.
std::optional<fs::path> find_program(const std::string& name) {
  const fs::path given = to_path(name);
  std::vector<std::wstring> extensions = {L""};
  std::wstring pathext = win32::environment_variable(L"PATHEXT").value_or(L".COM;.EXE;.BAT;.CMD");
  for (std::size_t start = 0; start <= pathext.size();) {
    std::size_t end = std::min(pathext.find(L';', start), pathext.size());
    if (end > start) extensions.push_back(pathext.substr(start, end - start));
    start = end + 1;
  }
  const auto with_extension = [&](const fs::path& base) -> std::optional<fs::path> {
    for (const std::wstring& extension : extensions) {
      fs::path candidate = base;
      candidate += extension;
      if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
  };
  if (given.has_parent_path() || given.has_root_name()) return with_extension(fs::absolute(given));
  const std::wstring folders = win32::environment_variable(L"PATH").value_or(L"");
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = std::min(folders.find(L';', start), folders.size());
    std::wstring folder = folders.substr(start, end - start);
    start = end + 1;
    std::erase(folder, L'"');  // a folder with blanks may stand in quotes
    if (folder.empty()) continue;
    if (auto found = with_extension(fs::path(folder) / given)) return found;
  }
  return std::nullopt;
}

// A pipe for one output stream: the child writes to `write_end`, we read the overlapped read end.
struct PipeEnds {
  Handle read_end, write_end;
};

PipeEnds make_pipe() {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\velmora-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++counter) + L"-" + to_wide(new_id(12));
  PipeEnds ends;
  // The first instance of a fresh random name: nobody else can be on the other end.
  ends.read_end = Handle(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, PIPE_BUFFER, 0, nullptr));
  if (!ends.read_end) spawn_failed("cannot create a pipe", GetLastError());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ends.write_end = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!ends.write_end) spawn_failed("cannot open a pipe", GetLastError());
  return ends;
}

Handle null_device(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle device(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!device) spawn_failed("cannot open NUL", GetLastError());
  return device;
}

// A job that ends every process in it when its last handle closes, even when this program crashes.
Handle make_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) spawn_failed("cannot create a job object", GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    spawn_failed("cannot set up a job object", GetLastError());
  return job;
}

// Lets the job's processes run on after its last handle closes.
void release_job(HANDLE job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// Milliseconds left until the deadline: INFINITE waits without end.
DWORD wait_timeout(Process::Clock::time_point deadline) {
  if (deadline == Process::Clock::time_point::max()) return INFINITE;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Process::Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 1 << 30));
}

// One captured stream: at most one overlapped read in flight, into a buffer that lives with it.
struct OutputPipe {
  Handle handle;
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED overlapped{};
  bool reading = false;
  char buffer[PIPE_BUFFER];

  bool open() const { return static_cast<bool>(handle); }

  // Starts a read unless one is in flight; false when the stream has ended.
  bool start_read() {
    if (reading) return true;
    overlapped = {};
    overlapped.hEvent = event.get();
    if (!ReadFile(handle.get(), buffer, sizeof buffer, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
      handle.reset();
      return false;
    }
    reading = true;
    return true;
  }

  // The bytes of the finished read (valid until the next read); none when the stream has ended, which
  // closes it.
  std::string_view finish_read() {
    DWORD count = 0;
    reading = false;
    if (!GetOverlappedResult(handle.get(), &overlapped, &count, FALSE)) {
      handle.reset();  // the child's end is closed (ERROR_BROKEN_PIPE), or the pipe failed
      return {};
    }
    return {buffer, count};
  }

  void close() {
    if (reading) {
      CancelIoEx(handle.get(), &overlapped);
      DWORD count = 0;
      GetOverlappedResult(handle.get(), &overlapped, &count, TRUE);  // the buffer must outlive the read
      reading = false;
    }
    handle.reset();
  }

  ~OutputPipe() { close(); }
};

}  // namespace

struct Process::Impl {
  Handle process, job;
  long pid = 0;
  OutputPipe pipes[2];      // captured stdout and stderr
  std::string pending[2];   // read_line's bytes after the last line given out
  std::size_t capture_limit = std::string::npos;
  std::uint64_t left_out[2] = {0, 0};
  bool reaped = false;
  int exit_code = 0;

  // What a child that ended by itself started (a program opened with "start") runs on, as it would
  // without the job; the job's kill-on-close only guards against this program ending abruptly.
  ~Impl() {
    if (job) release_job(job.get());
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
  const fs::path cwd = to_path(options.cwd);
  if (!options.cwd.empty()) {
    std::error_code ec;
    if (!fs::is_directory(cwd, ec)) throw SpawnError("working directory not found: " + options.cwd);
  }
  const auto program = find_program(options.argv[0]);
  // In the system's own words, as when CreateProcessW itself finds no file.
  if (!program) throw ProgramNotFound(failure_with(ERROR_FILE_NOT_FOUND, options.argv[0]));

  auto impl = std::make_unique<Impl>();
  impl->capture_limit = options.capture_limit;
  // The child's standard handles; they are inheritable, but only through the list below.
  Handle child_ends[3] = {null_device(GENERIC_READ), {}, {}};
  const bool capture[2] = {options.capture_stdout, options.capture_stderr};
  for (int i = 0; i < 2; ++i) {
    if (!capture[i]) {
      child_ends[i + 1] = null_device(GENERIC_WRITE);
      continue;
    }
    PipeEnds ends = make_pipe();
    impl->pipes[i].handle = std::move(ends.read_end);
    child_ends[i + 1] = std::move(ends.write_end);
  }
  HANDLE inherited[3] = {child_ends[0].get(), child_ends[1].get(), child_ends[2].get()};

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) spawn_failed("cannot start", GetLastError());
  const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                sizeof inherited, nullptr, nullptr);
  const DWORD list_error = GetLastError();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = options.own_console ? 0 : STARTF_USESTDHANDLES;  // else the console's own
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  startup.lpAttributeList = attributes;

  std::wstring line = command_line(*program, options.argv);
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that nothing it starts can escape.
  const BOOL started =
      listed && CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED | (options.own_console ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW) | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                               nullptr, options.cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &info);
  const DWORD error = listed ? GetLastError() : list_error;
  DeleteProcThreadAttributeList(attributes);
  for (Handle& end : child_ends) end.reset();
  if (!started) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      throw ProgramNotFound(failure_with(error, options.argv[0]));
    throw SpawnError(failure_with(error, options.argv[0]));
  }
  impl->process = Handle(info.hProcess);
  Handle thread(info.hThread);
  impl->pid = static_cast<long>(info.dwProcessId);
  try {
    impl->job = make_job();
    if (!AssignProcessToJobObject(impl->job.get(), impl->process.get()))
      spawn_failed("cannot put the process into a job", GetLastError());
  } catch (...) {
    TerminateProcess(impl->process.get(), KILLED_EXIT_CODE);
    throw;
  }
  ResumeThread(thread.get());
  return Process(std::move(impl));
}

long Process::pid() const { return impl_->pid; }

std::uint64_t Process::left_out(Stream stream) const { return impl_->left_out[stream == Stream::out ? 0 : 1]; }

bool Process::read_to_end(std::string* out, std::string* err, Clock::time_point deadline) {
  std::string* sinks[2] = {out, err};
  for (;;) {
    HANDLE events[2];
    int indexes[2], count = 0;
    for (int i = 0; i < 2; ++i) {
      OutputPipe& pipe = impl_->pipes[i];
      if (pipe.open() && pipe.start_read()) {
        events[count] = pipe.event.get();
        indexes[count++] = i;
      }
    }
    if (count == 0) return true;
    const DWORD ready = WaitForMultipleObjects(static_cast<DWORD>(count), events, FALSE, wait_timeout(deadline));
    if (ready >= WAIT_OBJECT_0 + static_cast<DWORD>(count)) return false;  // the deadline passed
    const int first = static_cast<int>(ready - WAIT_OBJECT_0);
    for (int k = first; k < count; ++k) {  // the first signalled, and any other that is done as well
      if (k != first && WaitForSingleObject(events[k], 0) != WAIT_OBJECT_0) continue;
      const int i = indexes[k];
      const std::string_view bytes = impl_->pipes[i].finish_read();
      if (sinks[i]) append_keeping_ends(*sinks[i], bytes, impl_->capture_limit, impl_->left_out[i]);
    }
  }
}

std::optional<std::string> Process::read_line(Stream stream) {
  const int index = stream == Stream::out ? 0 : 1;
  OutputPipe& pipe = impl_->pipes[index];
  std::string& pending = impl_->pending[index];
  std::size_t scanned = 0;
  for (;;) {
    std::size_t end = pending.find('\n', scanned);
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned = pending.size();
    if (!pipe.open() || !pipe.start_read()) {
      if (pending.empty()) return std::nullopt;
      return std::exchange(pending, {});
    }
    WaitForSingleObject(pipe.event.get(), INFINITE);
    pending.append(pipe.finish_read());
  }
}

std::optional<int> Process::wait(Clock::time_point deadline) {
  if (impl_->reaped) return impl_->exit_code;
  if (WaitForSingleObject(impl_->process.get(), wait_timeout(deadline)) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(impl_->process.get(), &code);
  impl_->reaped = true;
  impl_->exit_code = static_cast<int>(code);
  return impl_->exit_code;
}

void Process::kill() {
  if (impl_->reaped) return;
  TerminateJobObject(impl_->job.get(), KILLED_EXIT_CODE);
  wait(Clock::time_point::max());
}

void Process::detach() {
  impl_->reaped = true;
  release_job(impl_->job.get());
  impl_->job.reset();
  impl_->process.reset();
  for (OutputPipe& pipe : impl_->pipes) pipe.close();
}

}  // namespace velmora::platform
