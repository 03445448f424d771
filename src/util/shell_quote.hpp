#pragma once
// Quoting one word into a command text for the command interpreters, so that no character of the word
// can end its quotes. Pure text functions, one per interpreter; the platform picks its own.
#include <string>
#include <string_view>

namespace velmora {

// For /bin/sh: the word in single quotes, each ' written as '\'' (inside single quotes the shell reads
// no character specially).
std::string quote_for_sh(std::string_view word);

// For cmd.exe: the word in double quotes. Inside them &, |, <, >, ^ and blanks lose their meaning, but
// nothing can stand for a double quote, a line break ends the command, and cmd expands %name% before it
// reads quotes (%CMDCMDLINE:~-1% is a double quote): throws std::invalid_argument for a word holding a
// double quote, a percent sign or a line break.
std::string quote_for_cmd(std::string_view word);

}  // namespace velmora
