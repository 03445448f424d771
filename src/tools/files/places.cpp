// The places that run code or hold the program's secrets, compared with a path after its links are
// followed: a link in the user's folder that points at ~/.bashrc is ~/.bashrc.
#include "tools/files/places.hpp"

#include <deque>
#include <vector>

#include "config/paths.hpp"
#include "platform/files.hpp"
#include "platform/secrets.hpp"
#include "tools/files/name_pattern.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::tools::files {

namespace fs = std::filesystem;

namespace {

constexpr int LINK_HOPS = 40;  // the system's own limit: a loop of links ends there

enum class PlaceKind { secrets_key, program_data, ssh, runs_at_start };

struct Place {
  fs::path path;
  PlaceKind kind;
};

// Under the home folder: what shells, sessions and the desktop run (or read as commands) when they start.
constexpr const char* HOME_START_PLACES[] = {
    ".bashrc", ".bashrc.d", ".bash_aliases", ".bash_profile", ".bash_login", ".bash_logout", ".profile", ".zshrc", ".zprofile",
    ".zshenv", ".zlogin", ".zlogout", ".kshrc", ".mkshrc", ".cshrc", ".tcshrc", ".login", ".logout", ".xprofile",
    ".xinitrc", ".xsession", ".xsessionrc", ".xserverrc", ".gnomerc", ".pam_environment", ".config/fish",
    ".config/autostart", ".config/autostart-scripts", ".config/systemd/user", ".local/share/systemd/user",
    ".config/environment.d", ".config/plasma-workspace/env", ".config/plasma-workspace/shutdown",
    ".config/openbox/autostart", ".config/openbox/environment", ".kde/Autostart",
    // PowerShell's profiles and the modules it loads by itself
    "Documents/WindowsPowerShell", "Documents/PowerShell"};
// The same folders where XDG_CONFIG_HOME moves them.
constexpr const char* CONFIG_START_PLACES[] = {"autostart", "autostart-scripts", "fish", "systemd/user", "environment.d"};
// Where ZDOTDIR moves them.
constexpr const char* ZSH_START_FILES[] = {".zshrc", ".zprofile", ".zshenv", ".zlogin", ".zlogout"};
constexpr const char* SYSTEM_START_PLACES[] = {
    "/etc/profile", "/etc/profile.d", "/etc/bash.bashrc", "/etc/bashrc", "/etc/environment", "/etc/zsh",
    "/etc/zshrc", "/etc/zprofile", "/etc/zshenv", "/etc/fish", "/etc/xdg/autostart", "/etc/X11/Xsession.d",
    "/etc/security/pam_env.conf", "/etc/systemd", "/usr/lib/systemd/user", "/etc/crontab", "/etc/anacrontab",
    "/etc/cron.d", "/etc/cron.hourly", "/etc/cron.daily", "/etc/cron.weekly", "/etc/cron.monthly",
    "/var/spool/cron", "/etc/rc.local", "/etc/init.d", "/etc/ld.so.preload"};

void add_under(std::vector<Place>& places, const fs::path& folder, const char* relative, PlaceKind kind) {
  places.push_back({folder / to_path(relative), kind});
}

// Read afresh at each call: the environment and the links may change while the program runs.
std::vector<Place> write_places() {
  std::vector<Place> places;
  if (auto key = platform::secret_key_file()) places.push_back({*key, PlaceKind::secrets_key});
  places.push_back({config::APP_DIR(), PlaceKind::program_data});
  const fs::path home = platform::home_folder();
  places.push_back({home / ".ssh", PlaceKind::ssh});
  places.push_back({to_path("/etc/ssh"), PlaceKind::ssh});
  for (const char* relative : HOME_START_PLACES) add_under(places, home, relative, PlaceKind::runs_at_start);
  if (auto config = get_env_nonempty("XDG_CONFIG_HOME")) {
    for (const char* relative : CONFIG_START_PLACES) add_under(places, to_path(*config), relative, PlaceKind::runs_at_start);
  }
  if (auto zsh = get_env_nonempty("ZDOTDIR")) {
    for (const char* relative : ZSH_START_FILES) add_under(places, to_path(*zsh), relative, PlaceKind::runs_at_start);
  }
  if (auto documents = get_env_nonempty("OneDrive")) {  // Documents moved there by OneDrive
    for (const char* relative : {"Documents/WindowsPowerShell", "Documents/PowerShell"})
      add_under(places, to_path(*documents), relative, PlaceKind::runs_at_start);
  }
  for (const char* name : {"APPDATA", "ProgramData"}) {  // the user's and everyone's Startup folders
    if (auto folder = get_env_nonempty(name))
      add_under(places, to_path(*folder), "Microsoft/Windows/Start Menu/Programs/Startup", PlaceKind::runs_at_start);
  }
  for (const char* place : SYSTEM_START_PLACES) places.push_back({to_path(place), PlaceKind::runs_at_start});
  return places;
}

std::string write_reason_of(PlaceKind kind) {
  switch (kind) {
    case PlaceKind::secrets_key: return "Запись в ключ шифрования секретов Velmora AI: ";
    case PlaceKind::program_data: return "Запись в папку данных Velmora AI (настройки, чаты, журналы): ";
    case PlaceKind::ssh: return "Запись в настройки SSH (ключи входа, команды при подключении): ";
    case PlaceKind::runs_at_start: break;
  }
  return "Запись в файл, который запускается при входе в систему или старте оболочки: ";
}

// Places are compared as lower-cased text on every system: Windows' names ignore case, and elsewhere a
// place that differs only in case is flagged too, which costs nothing but a question.
std::string comparable(const fs::path& path) { return text::to_lower(path_text(path)); }

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// `path` is `place` or lies inside it.
bool at_or_under(const std::string& path, const std::string& place) {
  if (place.empty() || !path.starts_with(place)) return false;
  return path.size() == place.size() || is_path_separator(path[place.size()]) || is_path_separator(place.back());
}

// A place as written and where its links lead (~/.bashrc is often a link into a folder of dotfiles).
std::vector<fs::path> forms_of(const fs::path& place) {
  fs::path written = platform::absolute_path(place).make_preferred();
  fs::path resolved = resolve_path(written);
  return {std::move(written), std::move(resolved)};
}

bool in_place(const std::string& path, const fs::path& place) {
  for (const fs::path& form : forms_of(place)) {
    if (at_or_under(path, comparable(form))) return true;
  }
  return false;
}

// A file whose content hands the program's secrets to whoever reads it, and how the reasons name it.
struct SecretFile {
  fs::path path;
  const char* reading;    // "Чтение ..."
  const char* searching;  // "Поиск по содержимому прочтёт ..."
};

std::vector<SecretFile> secret_files() {
  std::vector<SecretFile> files = {{config::CONFIG_PATH(),
                                    "Чтение файла настроек Velmora AI (в нём токен доступа и ключи API): ",
                                    "Поиск по содержимому прочтёт файл настроек Velmora AI (в нём токен доступа и ключи API): "}};
  if (auto key = platform::secret_key_file()) {
    files.push_back({*key, "Чтение ключа шифрования секретов Velmora AI: ",
                     "Поиск по содержимому прочтёт ключ шифрования секретов Velmora AI: "});
  }
  return files;
}

}  // namespace

fs::path resolve_path(const fs::path& expanded) {
  const fs::path relative = expanded.relative_path();
  std::deque<fs::path> rest(relative.begin(), relative.end());
  fs::path done = expanded.root_path();
  int hops = 0;
  while (!rest.empty()) {
    const fs::path part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {  // what is done has no links left, so its parent is the real one
      done = done.parent_path();
      continue;
    }
    fs::path next = done / part;
    std::error_code error;
    if (hops < LINK_HOPS && fs::is_symlink(fs::symlink_status(next, error))) {
      const fs::path target = fs::read_symlink(next, error);
      if (!error) {
        ++hops;
        const fs::path target_parts = target.relative_path();
        rest.insert(rest.begin(), target_parts.begin(), target_parts.end());
        if (target.has_root_directory()) done = target.root_path();
        continue;
      }
    }
    done = std::move(next);
  }
  return done.make_preferred();
}

std::string write_place_reason(const fs::path& path) {
  const std::string wanted = comparable(path);
  for (const Place& place : write_places()) {
    if (in_place(wanted, place.path)) return write_reason_of(place.kind) + path_text(path);
  }
  return {};
}

std::string read_place_reason(const fs::path& path) {
  const std::string wanted = comparable(path);
  for (const SecretFile& file : secret_files()) {
    for (const fs::path& form : forms_of(file.path)) {
      if (wanted == comparable(form)) return file.reading + path_text(path);
    }
  }
  return {};
}

std::string search_place_reason(const fs::path& folder, const std::string& pattern) {
  const std::string under = comparable(folder);
  for (const SecretFile& file : secret_files()) {
    for (const fs::path& form : forms_of(file.path)) {
      // The walk meets the file under the name it has in the folder it walks.
      if (!pattern.empty() && !NamePattern(pattern).matches(path_text(form.filename()))) continue;
      const std::string found = comparable(form);
      if (found != under && at_or_under(found, under)) return file.searching + path_text(form);
    }
  }
  return {};
}

}  // namespace velmora::tools::files
