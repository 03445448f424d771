#include "agent/system_prompt.hpp"

#include <mutex>
#include <stdexcept>

#include <vector>
#include "platform/system_facts.hpp"
#include "util/files.hpp"

namespace velmora::agent {

namespace {

constexpr const char* SYSTEM_PROMPT =
    "You are Velmora AI \u2014 an autonomous agent that fully controls a Windows PC on behalf of its owner,\n"
    "who talks to you from a phone or from this PC. You act like an expert Windows power user and sysadmin.\n"
    "\n"
    "Environment: {os_info}. User name: {user}. Screen: {screen} physical pixels.\n"
    "Agent app folder: {app_dir}.\n"
    "\n"
    "How to work:\n"
    "- Do the task yourself with the tools; don't just explain how. Keep going until the task is complete, "
    "then report.\n"
    "- Prefer non-GUI ways first: run_powershell for files, apps, settings, winget, network, processes.\n"
    "- For GUI work: take a screenshot, look, act (click/type/keys), then take a NEW screenshot to verify. "
    "Use ui_tree /\n"
    "  ui_click / window_text for reliable element targeting instead of guessing pixels when possible.\n"
    "- Coordinates for mouse tools are REAL screen pixels \u2014 read them from the red grid labels on "
    "screenshots.\n"
    "- After launching an app, wait 1-3 s (wait tool) before the next screenshot.\n"
    "- If something unexpected is on screen (dialog, login, captcha, update prompt), handle it sensibly or ask.\n"
    "- Ask the user only when a decision really matters (ambiguous task, payments, deleting important data, "
    "passwords).\n"
    "  Dangerous actions are automatically shown to the user for approval; a declined action returns an "
    "error \u2014 respect it.\n"
    "- Never make payments, purchases or money transfers; never enter passwords you were not given; never "
    "disable security.\n"
    "- Be concise in replies. Answer in the user's language ({language}). Use Markdown sparingly (short lists, "
    "`code`).\n"
    "{extra}";

std::mutex source_mutex;
ScreenSizeSource screen_source;

std::string text_setting(const std::optional<std::string>& value, const char* key) {
  if (!value) throw std::invalid_argument(std::string("agent setting ") + key + " is not text");
  return *value;
}

// Replaces the placeholders in one pass, so braces inside a value are never read as placeholders.
std::string fill(std::string_view tmpl, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    std::size_t open = tmpl.find('{', pos);
    if (open == std::string_view::npos) break;
    out.append(tmpl, pos, open - pos);
    bool replaced = false;
    for (const auto& [name, value] : values) {
      if (tmpl.compare(open, name.size(), name) == 0) {
        out += value;
        pos = open + name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += '{';
      pos = open + 1;
    }
  }
  out.append(tmpl.substr(std::min(pos, tmpl.size())));
  return out;
}

}  // namespace

void set_screen_size_source(ScreenSizeSource source) {
  std::lock_guard lock(source_mutex);
  screen_source = std::move(source);
}

PromptFacts machine_facts() {
  PromptFacts facts;
  platform::OsInfo os = platform::os_info();
  facts.os_info = os.name + " " + os.release + " (build " + os.version + ")";
  facts.user = platform::user_name();
  ScreenSizeSource source;
  {
    std::lock_guard lock(source_mutex);
    source = screen_source;
  }
  if (source) {
    try {
      facts.screen = source();
    } catch (...) {
      facts.screen.reset();
    }
  }
  return facts;
}

std::string make_system_prompt(const config::Config& cfg, const PromptFacts& facts) {
  const config::AgentSettings settings = cfg.agent();
  std::string language = text_setting(settings.language, "language");
  if (language == "ru") language = "Russian";
  else if (language == "en") language = "English";
  std::string extra = text_setting(settings.extra_instructions, "extra_instructions");
  if (!extra.empty()) extra = "Additional instructions from the owner:\n" + extra;
  auto [width, height] = facts.screen.value_or(std::pair{0, 0});
  return fill(SYSTEM_PROMPT, {{"{os_info}", facts.os_info},
                              {"{user}", facts.user.empty() ? "?" : facts.user},
                              {"{screen}", std::to_string(width) + "x" + std::to_string(height)},
                              {"{app_dir}", facts.app_dir},
                              {"{language}", language},
                              {"{extra}", extra}});
}

std::string make_system_prompt(const config::Config& cfg) {
  PromptFacts facts = machine_facts();
  facts.app_dir = path_text(cfg.path().parent_path());
  return make_system_prompt(cfg, facts);
}

}  // namespace velmora::agent
