#pragma once
// What a command text would do that needs the owner's answer: the text is read as the interpreters
// read it, every command (nested ones, payloads of -c and -EncodedCommand included) is rated, and the
// first danger found is named.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/shell/command_reader.hpp"

namespace velmora::tools::shell {

inline constexpr std::array<Dialect, 3> ALL_DIALECTS = {Dialect::posix, Dialect::powershell, Dialect::cmd};

struct Danger {
  std::string reason;  // follows "Команда затрагивает: "
  std::string detail;  // what the owner should see beside it (a decoded payload), or empty
};

// Reasons of the families the assessment knows beyond the DANGEROUS table.
namespace why {
inline constexpr const char* DELETION = "удаление файлов или папок";
inline constexpr const char* WIPING = "безвозвратное затирание данных";
inline constexpr const char* DISKS = "работа с дисками/разделами";
inline constexpr const char* PERMISSIONS = "изменение прав доступа или владельца";
inline constexpr const char* PROCESSES = "завершение процессов";
inline constexpr const char* POWER = "выключение или перезагрузка ПК";
inline constexpr const char* REGISTRY = "изменение реестра";
inline constexpr const char* ACCOUNTS = "изменение учётных записей";
inline constexpr const char* UNINSTALL = "удаление программ";
inline constexpr const char* SERVICES = "изменение системных служб/защиты";
inline constexpr const char* FIREWALL = "изменение брандмауэра";
inline constexpr const char* SCHEDULE = "планировщик задач";
inline constexpr const char* HISTORY = "необратимое изменение истории версий";
inline constexpr const char* FETCHED_CODE = "выполнение скачанного кода";
inline constexpr const char* REMOTE_SHELL = "передача управления ПК по сети";
inline constexpr const char* INLINE_CODE = "выполнение кода, переданного интерпретатору";
inline constexpr const char* SECRETS_OUT = "отправка секретов или ключей в сеть";
inline constexpr const char* SECRETS_READ = "чтение секретов или ключей";
inline constexpr const char* STARTUP_FILES = "запись в файлы, которые запускаются при входе или старте оболочки";
inline constexpr const char* PROGRAM_DATA = "изменение настроек или данных Velmora AI";
inline constexpr const char* SYSTEM_FOLDERS = "изменение системных папок";
inline constexpr const char* LOGS = "очистка журналов событий";
inline constexpr const char* NETWORK = "отключение сети";
inline constexpr const char* ELEVATION = "запуск с правами администратора";
inline constexpr const char* HIDDEN = "команда скрывает, что она делает";
}  // namespace why

// `own` are the dialects of the interpreter that will run the text: only there does a text that hides
// its command count as a danger. The families are looked for in every dialect's reading, since the
// model may write any shell's commands into any tool.
std::optional<Danger> find_danger(std::string_view text, std::span<const Dialect> own);

}  // namespace velmora::tools::shell
