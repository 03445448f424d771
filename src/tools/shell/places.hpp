#pragma once
// Places on disk that a command must not touch unasked, recognised from a path as a command writes it:
// "~", $HOME, %USERPROFILE% and the like stand for the home folder, either slash, any case, relative
// names by their last parts. The file tools' exact places (tools/files/places.hpp) are asked as well.
#include <string>
#include <string_view>

namespace velmora::tools::shell {

enum class Place {
  none,
  startup,       // runs code at sign-in or at a shell's start: rc and profile files, autostart, cron, ~/.ssh
  system,        // the operating system's own folders
  program_data,  // this program's data folder and secrets key
  secret,        // keys, passwords and tokens: private SSH keys, cloud credentials, browser logins
  device,        // a disk or partition
  logs,          // the system's logs
};

// The path in one form for matching: lower case, forward slashes, the home folder as "~".
std::string normalized_path(std::string_view path);

Place place_of(std::string_view path);

}  // namespace velmora::tools::shell
