/*
 * Checks the system prompt as text. Most checks hand make_system_prompt a fixed PromptFacts, so
 * the result doesn't depend on the machine. One test compares the whole template, the next varies
 * settings and facts and looks only at the parts they change, and the last lets the function
 * gather the facts itself, with a replaceable source for the screen size. Each test has a config
 * of its own under a fresh folder name.
 */
#include <gtest/gtest.h>

#include "agent/system_prompt.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"

namespace velmora::agent {
namespace {

class Prompt : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("velmora-prompt-" + new_id(12));
    cfg = std::make_unique<config::Config>(dir / "config.json");
  }
  // remove_all takes a missing path without an error, so it doesn't matter whether a test ever
  // wrote anything there.
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  std::unique_ptr<config::Config> cfg;
  PromptFacts facts{"Windows 10 (build 10.0.19045)", "anna", std::pair{1920, 1080}, "C:\\Users\\anna\\AppData\\Roaming\\Velmora"};
};

// The comparison is exact: a change of wording, line break or final newline in the template has to
// be made here too. The dashes are spelled as UTF-8 bytes, which keeps the literal independent of
// the source file's encoding.
TEST_F(Prompt, TemplateCharacterForCharacter) {
  // The config is untouched here, so this also fixes the defaults: Russian as the language and no
  // section of extra instructions.
  EXPECT_EQ(make_system_prompt(*cfg, facts),
            "You are Velmora AI \xE2\x80\x94 an autonomous agent that fully controls a Windows PC on behalf of its owner,\n"
            "who talks to you from a phone or from this PC. You act like an expert Windows power user and sysadmin.\n"
            "\n"
            "Environment: Windows 10 (build 10.0.19045). User name: anna. Screen: 1920x1080 physical pixels.\n"
            "Agent app folder: C:\\Users\\anna\\AppData\\Roaming\\Velmora.\n"
            "\n"
            "How to work:\n"
            "- Do the task yourself with the tools; don't just explain how. Keep going until the task is complete, then report.\n"
            "- Prefer non-GUI ways first: run_powershell for files, apps, settings, winget, network, processes.\n"
            "- For GUI work: take a screenshot, look, act (click/type/keys), then take a NEW screenshot to verify. Use ui_tree /\n"
            "  ui_click / window_text for reliable element targeting instead of guessing pixels when possible.\n"
            "- Coordinates for mouse tools are REAL screen pixels \xE2\x80\x94 read them from the red grid labels on screenshots.\n"
            "- After launching an app, wait 1-3 s (wait tool) before the next screenshot.\n"
            "- If something unexpected is on screen (dialog, login, captcha, update prompt), handle it sensibly or ask.\n"
            "- Ask the user only when a decision really matters (ambiguous task, payments, deleting important data, passwords).\n"
            "  Dangerous actions are automatically shown to the user for approval; a declined action returns an error \xE2\x80\x94 respect it.\n"
            "- Never make payments, purchases or money transfers; never enter passwords you were not given; never disable security.\n"
            "- Be concise in replies. Answer in the user's language (Russian). Use Markdown sparingly (short lists, `code`).\n");
}

TEST_F(Prompt, SettingsAndFacts) {
  struct Case {
    Json language;
    const char* shown;
  };
  // Known codes are shown as names, "en" as English. An unknown one such as "de" appears as it is,
  // and an empty one leaves empty parentheses.
  for (const Case& c : {Case{"en", "(English)."}, Case{"de", "(de)."}, Case{"", "()."}, Case{"ru", "(Russian)."}}) {
    cfg->update({{"agent", {{"language", c.language}}}});
    EXPECT_NE(make_system_prompt(*cfg, facts).find(std::string("Answer in the user's language ") + c.shown), std::string::npos)
        << c.language;
  }
  // The braces must come out unchanged: inserted text is not searched for placeholders. The same
  // holds for {x} in the folder below.
  cfg->update({{"agent", {{"extra_instructions", "Always answer in verse. {user}"}}}});
  std::string prompt = make_system_prompt(*cfg, facts);
  EXPECT_TRUE(prompt.ends_with("`code`).\nAdditional instructions from the owner:\nAlways answer in verse. {user}"));

  PromptFacts unknown{"Linux 6.1 (build #1)", "", std::nullopt, "/home/a/.velmora {x}"};
  prompt = make_system_prompt(*cfg, unknown);
  EXPECT_NE(prompt.find("Environment: Linux 6.1 (build #1). User name: ?. Screen: 0x0 physical pixels.\n"
                        "Agent app folder: /home/a/.velmora {x}.\n"),
            std::string::npos);

  // The config takes a number as the language without complaint; the error comes only when the
  // prompt is built.
  cfg->update({{"agent", {{"language", 5}}}});
  EXPECT_THROW(make_system_prompt(*cfg, facts), std::invalid_argument);
}

TEST_F(Prompt, MachineFactsUseTheScreenSource) {
  set_screen_size_source([] { return std::pair{1024, 768}; });
  EXPECT_NE(make_system_prompt(*cfg).find("Screen: 1024x768 physical pixels."), std::string::npos);
  // The return type must be written out, as a body that only throws would be deduced as void. A
  // failing source costs the prompt its screen size, not the whole text.
  set_screen_size_source([]() -> std::pair<int, int> { throw std::runtime_error("no display"); });
  std::string prompt = make_system_prompt(*cfg);
  EXPECT_NE(prompt.find("Screen: 0x0 physical pixels."), std::string::npos);
  // The app folder shown is the one that holds the config file.
  EXPECT_NE(prompt.find("Agent app folder: " + dir.string() + "."), std::string::npos);
#ifdef _WIN32
  EXPECT_NE(prompt.find("Environment: Windows "), std::string::npos);
#else
  EXPECT_NE(prompt.find("Environment: Linux "), std::string::npos);
#endif
  // The source is set for the whole process and would outlive this test. A failed EXPECT doesn't
  // leave the function, so this line is reached even when a check above fails.
  set_screen_size_source(nullptr);
}

}  // namespace
}  // namespace velmora::agent
