#include "velmora/cli.hpp"

#include "runtime/runtime.hpp"

namespace velmora {

namespace {
constexpr const char* USAGE = "usage: Velmora [-h] [--version] [--minimized] [--browser] [--console] [--headless] [--mcp]\n";

std::string help_text() {
  return std::string(USAGE) + "\n" + APP_NAME + " " + VERSION +
         "\n\n"
         "options:\n"
         "  -h, --help   show this help message and exit\n"
         "  --version    show the program's version and exit\n"
         "  --minimized  запуск в трей без окна\n"
         "  --browser    открывать интерфейс в браузере вместо окна\n"
         "  --console    не прятать консоль\n"
         "  --headless   только сервер: без окна и значка в трее\n"
         "  --mcp        MCP через stdin/stdout для внешних агентов (к запущенной программе)\n";
}
}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  Flags flags;
  std::vector<std::string> unknown;
  for (const auto& arg : args) {
    if (arg == "-h" || arg == "--help") return {std::nullopt, 0, help_text(), ""};
    if (arg == "--version") return {std::nullopt, 0, std::string(APP_NAME) + " " + VERSION + "\n", ""};
    if (arg == "--minimized")
      flags.minimized = true;
    else if (arg == "--browser")
      flags.browser = true;
    else if (arg == "--console")
      flags.console = true;
    else if (arg == "--headless")
      flags.headless = true;
    else if (arg == "--mcp")
      flags.mcp = true;
    else
      unknown.push_back(arg);
  }
  if (!unknown.empty()) {
    std::string list;
    for (const auto& arg : unknown) list += (list.empty() ? "" : " ") + arg;
    return {std::nullopt, 2, "", std::string(USAGE) + "Velmora: error: unrecognized arguments: " + list + "\n"};
  }
  return {flags, 0, "", ""};
}

}  // namespace velmora
