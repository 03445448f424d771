#include "platform/system_facts.hpp"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

namespace velmora::platform {

OsInfo os_info() {
  struct utsname names {};
  if (uname(&names) != 0) return {"Linux", "", ""};
  return {names.sysname, names.release, names.version};
}

std::string user_name() {
  // The login name as the session's environment gives it, else the account of the effective user.
  if (const char* user = std::getenv("USER"); user && *user) return user;
  if (const passwd* account = getpwuid(geteuid()); account && account->pw_name) return account->pw_name;
  return {};
}

}  // namespace velmora::platform
