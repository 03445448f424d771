#include "tools/shell/dangerous.hpp"

#include "tools/base/text.hpp"
#include "tools/shell/command_assessment.hpp"

namespace velmora::tools::shell {

const std::array<DangerousPattern, 13> DANGEROUS = {{
    {R"re(\b(Remove-Item|rm|del|erase|rmdir|rd)\b)re", "удаление файлов или папок"},
    {R"re(\b(Format-Volume|format|diskpart|Clear-Disk|Initialize-Disk|Remove-Partition)\b)re",
     "работа с дисками/разделами"},
    {R"re(\b(shutdown|Stop-Computer|Restart-Computer|logoff)\b)re", "выключение или перезагрузка ПК"},
    {R"re(\breg(\.exe)?\s+(delete|add)\b|\b(Remove-ItemProperty|Set-ItemProperty|New-ItemProperty)\b.*HK)re",
     "изменение реестра"},
    {R"re(\b(net\s+user|net\s+localgroup|Add-LocalGroupMember|Remove-LocalUser|New-LocalUser|Set-LocalUser)\b)re",
     "изменение учётных записей"},
    {R"re(\b(winget\s+uninstall|Uninstall-Package|Remove-AppxPackage|msiexec\s+/x|wmic\s+product.*uninstall)\b)re",
     "удаление программ"},
    {R"re(\b(bcdedit|vssadmin|cipher\s+/w|takeown|icacls|attrib\s+\+s)\b)re",
     "системные команды с риском потери данных"},
    {R"re(\b(Set-ExecutionPolicy|Disable-WindowsOptionalFeature|Set-MpPreference|Stop-Service|Set-Service|sc\s+(stop|delete|config))\b)re",
     "изменение системных служб/защиты"},
    {R"re(\b(Invoke-Expression|iex)\b|\biwr\b.*\|\s*iex|curl\b.*\|\s*(sh|bash|powershell))re",
     "выполнение скачанного кода"},
    {R"re(\b(Stop-Process|taskkill)\b)re", "завершение процессов"},
    {R"re(\b(Move-Item|mv|move|ren|rename|Rename-Item)\b.*(C:\\Windows|Program Files))re", "изменение системных папок"},
    {R"re(\bschtasks\b.*/(create|delete)|\b(Register-ScheduledTask|Unregister-ScheduledTask)\b)re",
     "планировщик задач"},
    {R"re(\bnetsh\b.*(firewall|advfirewall)\b.*\b(set|add|delete)\b|\b(Set-NetFirewallProfile|Remove-NetFirewallRule)\b)re",
     "изменение брандмауэра"},
}};

namespace {
constexpr std::array<Dialect, 1> RUN_POWERSHELL = {Dialect::powershell};
#ifdef _WIN32
constexpr std::array<Dialect, 1> RUN_CMD = {Dialect::cmd};
constexpr std::array<Dialect, 2> TERMINAL = {Dialect::powershell, Dialect::cmd};
#else
constexpr std::array<Dialect, 1> RUN_CMD = {Dialect::posix};
constexpr std::array<Dialect, 1> TERMINAL = {Dialect::posix};
#endif
}  // namespace

std::span<const Dialect> powershell_dialect() { return RUN_POWERSHELL; }
std::span<const Dialect> command_interpreter_dialect() { return RUN_CMD; }
std::span<const Dialect> terminal_dialects() { return TERMINAL; }

std::string assess_command_text(std::string_view command, std::span<const Dialect> own) {
  std::optional<Danger> found = find_danger(command, own);
  if (!found) return {};
  std::string reason = "Команда затрагивает: " + found->reason;
  if (!found->detail.empty()) reason += "\n" + found->detail;
  return reason;
}

std::string assess_command(const Json& args, std::span<const Dialect> own) {
  std::string command;
  if (args.is_object() && args.contains("command")) {
    const Json& value = args["command"];
    command = value.is_string() ? value.get<std::string>() : value_text(value);
  }
  return assess_command_text(command, own);
}

std::string assess_command(const Json& args) { return assess_command(args, RUN_CMD); }

}  // namespace velmora::tools::shell
