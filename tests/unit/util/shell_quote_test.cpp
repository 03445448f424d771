/*
 * Compares the quoting of single words for sh and for cmd with exact expected strings. The sh form
 * takes all the words tried here, while the cmd form throws on some.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "util/shell_quote.hpp"

namespace velmora {
namespace {

TEST(ShellQuote, ShWrapsInSingleQuotesAndSpellsOutEachSingleQuote) {
  // For it's, the quoting closes after it, adds a backslash-escaped quote and reopens for the s.
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"/opt/my tools/run.sh", "'/opt/my tools/run.sh'"},
      {"it's", "'it'\\''s'"},
      {"\"; rm -rf ~; \"", "'\"; rm -rf ~; \"'"},
      {"$(id) `id` $HOME *", "'$(id) `id` $HOME *'"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(quote_for_sh(word), quoted) << word;
}

TEST(ShellQuote, CmdWrapsInDoubleQuotesAndRefusesWhatCannotBeQuoted) {
  EXPECT_EQ(quote_for_cmd("C:\\Program Files\\app.exe"), "\"C:\\Program Files\\app.exe\"");
  EXPECT_EQ(quote_for_cmd("a & b | c > d ^ e"), "\"a & b | c > d ^ e\"");
  // Inside double quotes cmd still expands percent signs.
  for (const char* word : {"notepad\" & del /q *.* & \"", "a\"", "line\r\nbreak", "a\nb",
                           "x%CMDCMDLINE:~-1% & calc & rem ", "100%"})
    EXPECT_THROW(quote_for_cmd(word), std::invalid_argument) << word;
}

}  // namespace
}  // namespace velmora
