#pragma once
// What the shell tests share: the environment they change, the temporary scripts they count, the
// runner's words for a missing program, its results without their times.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "temp_dir.hpp"
#include "util/env.hpp"

#ifdef _WIN32
#include "platform/win32/wide.hpp"
#endif

namespace velmora::test {

// "exit code: {rc} ({dt}s)" with the time in one decimal replaced by "T".
inline std::string without_time(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(^exit code: (-?\d+) \(\d+\.\ds\))"), "exit code: $1 (Ts)");
}

// Sets a variable of this process, and so of the children it starts (UTF-8); nullopt removes it.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The C runtime's copy and the system's together (an empty value removes the variable).
  ::_wputenv_s(to_wide(name).c_str(), value ? to_wide(*value).c_str() : L"");
#else
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
#endif
}

// Sets a variable for the life of the object, then puts back the value it had.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(get_env(name_)) {
    set_env(name_, value);
  }
  ~ScopedEnv() { set_env(name_, saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

#ifdef _WIN32
inline constexpr const char* TEMP_FOLDER_VARIABLE = "TMP";
#else
inline constexpr const char* TEMP_FOLDER_VARIABLE = "TMPDIR";
#endif

// Points this process's temporary folder, for good, at a fresh folder of its own whose name has a blank
// and Cyrillic letters (as a user's folder may), and gives it. Scripts that tests running beside this
// one in other processes leave in the shared folder are not seen there.
inline std::filesystem::path use_private_temp_folder() {
  static const TempDir folder;  // removed at exit
  static const std::filesystem::path path = [] {
    std::filesystem::path user = folder.path() / to_path("Пользователь Тест");
    std::filesystem::create_directory(user);
    set_env(TEMP_FOLDER_VARIABLE, path_text(user));
    return user;
  }();
  return path;
}

// The PowerShell scripts ("velmora_*.ps1") in the temporary folder.
inline std::size_t script_files() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    const std::string name = path_text(entry.path().filename());
    count += name.starts_with("velmora_") && name.ends_with(".ps1");
  }
  return count;
}

inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The runner's result text for a program that cannot be found: the system's words (their sentence's
// full stop dropped) and the name.
inline std::string not_found_text(std::string_view program) {
#ifdef _WIN32
  std::string system_words = platform::win32::error_text(ERROR_FILE_NOT_FOUND);  // in the system's language
  if (system_words.ends_with('.')) system_words.pop_back();  // "File not found." under Wine
#else
  const std::string system_words = "No such file or directory";
#endif
  return "not found: " + system_words + ": '" + std::string(program) + "'";
}

}  // namespace velmora::test
