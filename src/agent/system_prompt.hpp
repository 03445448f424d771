#pragma once
// The system prompt of every model request of a run.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "config/config.hpp"

namespace velmora::agent {

// The primary screen's size in physical pixels; throws when it cannot be known.
using ScreenSizeSource = std::function<std::pair<int, int>()>;
// Installs the screen-size source (the screen-capture module's `screen_size()`). Until one is
// installed the prompt reports 0x0.
void set_screen_size_source(ScreenSizeSource source);

// The facts the template is filled with.
struct PromptFacts {
  std::string os_info;   // "Linux 6.1.0 (build #1 SMP ...)"
  std::string user;      // empty: unknown
  std::optional<std::pair<int, int>> screen;  // nullopt: the query failed
  std::string app_dir;   // the folder of the settings file
};

// The facts of this machine: the platform's OS facts and user name, the installed screen-size source
// (app_dir is left empty).
PromptFacts machine_facts();

// The template filled with `facts` and the agent settings `language` and `extra_instructions`.
// Throws std::invalid_argument when one of those settings is not text.
std::string make_system_prompt(const config::Config& cfg, const PromptFacts& facts);
std::string make_system_prompt(const config::Config& cfg);

}  // namespace velmora::agent
