#pragma once
// The system module's tool functions; register.cpp declares their parameters.
#include <string>

#include "tools/base/base.hpp"

namespace velmora::tools::system {

ToolResult open(const Args& a);
// With arguments `open` hands a command text to the command interpreter, and is gated like run_cmd:
// risk 2 and the shell tools' assessment of that text. Without arguments, starting a program (a name
// that is no existing file or folder, an existing program or script) is risk 2; opening a URL, a folder
// or a document, risk 1.
int open_risk(const Json& args);
std::string assess_open(const Json& args);
ToolResult list_processes(const Args& a);
ToolResult kill_process(const Args& a);
ToolResult system_info(const Args& a);
ToolResult power(const Args& a);
// The reason a power call needs approval: every action but exactly "lock".
std::string assess_power(const Json& args);
ToolResult volume(const Args& a);
ToolResult media(const Args& a);

}  // namespace velmora::tools::system
