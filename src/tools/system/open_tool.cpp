// open: URLs, files and folders in their default programs, programs by name, programs with arguments.
#include "tools/system/system_tools.hpp"

#include <filesystem>

#include "platform/process.hpp"
#include "tools/system/launch.hpp"
#include "util/env.hpp"
#include "util/text.hpp"

namespace velmora::tools::system {
namespace {

// "scheme:..." with a scheme of two letters or more (one letter would be a drive).
bool looks_like_url(const std::string& t) {
  const auto colon = t.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = t[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return std::isalpha(static_cast<unsigned char>(t[0]));
}

std::string strip_quotes(std::string t) {
  const auto first = t.find_first_not_of('"');
  if (first == std::string::npos) return "";
  const auto last = t.find_last_not_of('"');
  return t.substr(first, last - first + 1);
}

}  // namespace

ToolResult open(const Args& a) {
  const std::string target = a.text("target"), args = a.text_or("args", "");
  const std::string t = expand_vars(strip_quotes(text::trim(target)));
  if (!args.empty()) {
    // The interpreter gets the quoted target and the arguments as written, like a typed command.
    launch({"/bin/sh", "-c", "\"" + t + "\" " + args});
    return "started: " + t + " " + args;
  }
  // The default action: documents, folders and URLs through the desktop's opener, programs by name.
  std::error_code error;
  const bool document = looks_like_url(t) || std::filesystem::exists(t, error);
  try {
    if (document) {
      launch({"xdg-open", t});
    } else {
      launch({t});
    }
    return "opened: " + t;
  } catch (const platform::ProgramNotFound&) {
  } catch (const platform::SpawnError&) {
  }
  launch({"/bin/sh", "-c", "exec xdg-open \"$1\"", "sh", t});
  return "start issued: " + t;
}

}  // namespace velmora::tools::system
