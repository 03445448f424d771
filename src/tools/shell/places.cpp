#include "tools/shell/places.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/files.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace velmora::tools::shell {
namespace {

std::string lower_slashes(std::string_view path) {
  std::string out = text::to_lower(path);
  std::ranges::replace(out, '\\', '/');
  return out;
}

// Spellings of the home folder at the start of a path.
const std::array<std::string_view, 10> HOME_SPELLINGS = {
    "$home", "${home}", "$env:home", "$env:userprofile", "${env:userprofile}", "%userprofile%", "%homepath%",
    "$env:homepath", "%homedrive%%homepath%", "~"};

// Each pattern is searched in the normalised path; the first place whose pattern matches wins.
const std::array<std::pair<Place, std::string_view>, 6> PATTERNS = {{
    {Place::device,
     R"re(^/dev/(sd[a-z]|hd[a-z]|vd[a-z]|xvd[a-z]|nvme\d|mmcblk\d|md\d|dm-|loop\d|mapper/|disk/)|^//\./(physicaldrive|[a-z]:|harddisk))re"},
    {Place::secret,
     R"re((^|/)\.ssh(/?$|/(?!known_hosts|config$|authorized_keys|rc$|environment$)[^/]*(?<!\.pub)$)|(^|/)id_(rsa|dsa|ecdsa|ed25519)[^/]*(?<!\.pub)$|(^|/)\.gnupg(/|$)|(^|/)\.aws/(credentials|config)|(^|/)\.azure/|(^|/)\.config/gcloud/|(^|/)\.kube/config|(^|/)\.docker/config\.json|(^|/)[._]netrc$|(^|/)\.pgpass$|(^|/)\.git-credentials$|(^|/)\.password-store(/|$)|(^|/)keyrings(/|$)|^/etc/g?shadow-?$|\.(pem|key|p12|pfx|kdbx|jks|keystore|ppk)$|(^|/)(login data|cookies|cookies\.sqlite|logins\.json|key[34]\.db|local state|wallet\.dat)$|/microsoft/(credentials|protect|vault)(/|$)|/config/(sam|security|system)$)re"},
    {Place::startup,
     R"re((^|/)\.(bashrc|bash_aliases|bash_profile|bash_login|bash_logout|profile|zshrc|zprofile|zshenv|zlogin|zlogout|kshrc|mkshrc|cshrc|tcshrc|login|logout|xprofile|xinitrc|xsession|xsessionrc|xserverrc|gnomerc|pam_environment)$|(^|/)\.config/(fish|autostart|systemd/user|environment\.d|plasma-workspace/env|openbox/autostart|lxsession)(/|$)|(^|/)\.local/share/systemd/user(/|$)|(^|/)\.ssh(/|$)|^/etc/(profile|profile\.d|bash\.bashrc|bashrc|zsh|environment|rc\.local|cron|crontab|anacrontab|init\.d|systemd|xdg/autostart|ld\.so\.preload|sudoers)|^/var/spool/cron|/start menu/programs/startup(/|$)|/(windowspowershell|powershell)/[^/]*profile\.ps1$|^\$profile|/system32/tasks(/|$))re"},
    {Place::logs, R"re(^/var/log(/|$)|/system32/winevt(/|$)|(^|/)\.(bash|zsh|sh|python|psql|mysql)_history$|/psreadline/consolehost_history\.txt$)re"},
    {Place::system,
     R"re(^/(bin|sbin|boot|etc|lib|lib32|lib64|libx32|usr|opt|sys|proc|srv)(/|$)|^/var(/(?!tmp)|$)|^/$|^[a-z]:/?$|^[a-z]:/(windows|program files|program files \(x86\)|programdata)(/|$)|^(\$env:|%)(systemroot|windir|programfiles|programdata)(%)?(/|$))re"},
    {Place::program_data, R"re((^|/)velmora(/|$))re"},
}};

}  // namespace

std::string normalized_path(std::string_view path) {
  std::string p = lower_slashes(text::trim(path));
  while (p.size() >= 2 && (p.front() == '"' || p.front() == '\'') && p.back() == p.front()) p = p.substr(1, p.size() - 2);
  for (std::string_view spelling : HOME_SPELLINGS) {
    if (p.starts_with(spelling) && (p.size() == spelling.size() || p[spelling.size()] == '/')) {
      return "~" + p.substr(spelling.size());
    }
  }
  for (const std::string& home : {lower_slashes(path_text(platform::home_folder())),
                                  lower_slashes(get_env("HOME").value_or(""))}) {
    if (!home.empty() && home != "/" && p.starts_with(home) && (p.size() == home.size() || p[home.size()] == '/'))
      return "~" + p.substr(home.size());
  }
  return p;
}

Place place_of(std::string_view path) {
  static const std::vector<Regex> compiled = [] {
    std::vector<Regex> out;
    for (const auto& [place, pattern] : PATTERNS) out.emplace_back(pattern);
    return out;
  }();
  const std::string p = normalized_path(path);
  if (p.empty()) return Place::none;
  for (std::size_t i = 0; i < PATTERNS.size(); ++i) {
    if (compiled[i].search(p)) return PATTERNS[i].first;
  }
  return Place::none;
}

}  // namespace velmora::tools::shell
