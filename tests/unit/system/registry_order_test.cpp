// The whole registry: every tool of every module, in the order the models and the clients see them.
#include <gtest/gtest.h>

#include "tools/all.hpp"
#include "tools/base/base.hpp"

namespace velmora::tools {
namespace {

struct Row {
  const char* name;
  int risk;
  bool gui;
  bool assessed;
  const char* title;
};

const Row TABLE[] = {
    {"screenshot", 0, true, false, "Снимок экрана"},
    {"mouse_click", 1, true, false, "Клик мышью"},
    {"mouse_move", 1, true, false, "Движение мыши"},
    {"mouse_drag", 1, true, false, "Перетаскивание"},
    {"mouse_scroll", 1, true, false, "Прокрутка"},
    {"type_text", 1, true, true, "Ввод текста"},  // a line ended in a terminal: risk 2, or 3
    {"press_keys", 1, true, true, "Нажатие клавиш"},
    {"list_windows", 0, true, false, "Список окон"},
    {"focus_window", 1, true, false, "Активировать окно"},
    {"close_window", 1, true, false, "Закрыть окно"},
    {"ui_tree", 0, true, false, "Дерево элементов окна"},
    {"ui_click", 1, true, false, "Клик по элементу окна"},
    {"window_text", 0, true, false, "Текст окна"},
    {"clipboard", 1, true, false, "Буфер обмена"},
    {"wait", 0, false, false, "Пауза"},
    {"read_file", 0, false, true, "Чтение файла"},  // the settings file and the secrets key
    {"write_file", 1, false, true, "Запись файла"},  // overwriting: risk 2
    {"list_dir", 0, false, false, "Список файлов"},
    {"search_files", 0, false, true, "Поиск файлов"},
    {"run_powershell", 2, false, true, "PowerShell"},
#ifdef _WIN32
    {"run_cmd", 2, false, true, "Команда cmd"},
#else
    {"run_cmd", 2, false, true, "Команда оболочки"},
#endif
    {"open", 1, false, true, "Открыть"},  // a program, or arguments: risk 2 (and the command assessment)
    {"list_processes", 0, false, false, "Процессы"},
    {"kill_process", 3, false, false, "Завершить процесс"},
    {"system_info", 0, false, false, "Сведения о ПК"},
    {"power", 3, false, true, "Питание"},
    {"volume", 1, true, false, "Громкость"},
    {"media", 1, true, false, "Медиа"},
    {"notify", 1, false, false, "Уведомление на ПК"},
};

TEST(Registry, HoldsTheTwentyNineToolsInOrder) {
  REGISTRY.clear();
  register_all();
  ASSERT_EQ(REGISTRY.size(), std::size(TABLE));
  std::size_t i = 0;
  for (const ToolSpec& spec : REGISTRY) {
    const Row& row = TABLE[i++];
    EXPECT_EQ(spec.name, row.name);
    EXPECT_EQ(spec.risk, row.risk) << row.name;
    EXPECT_EQ(spec.gui, row.gui) << row.name;
    EXPECT_EQ(static_cast<bool>(spec.assess), row.assessed) << row.name;
    EXPECT_EQ(spec.title, row.title) << row.name;
  }
  // The exports for the three model APIs and the title map follow the same order.
  const Json openai = openai_tools(), anthropic = anthropic_tools(), gemini = gemini_tools(), titles = tool_titles();
  ASSERT_EQ(openai.size(), std::size(TABLE));
  ASSERT_EQ(anthropic.size(), std::size(TABLE));
  ASSERT_EQ(titles.size(), std::size(TABLE));
  const Json& declarations = gemini[0]["function_declarations"];
  ASSERT_EQ(declarations.size(), std::size(TABLE));
  i = 0;
  for (auto title = titles.begin(); title != titles.end(); ++title, ++i) {
    EXPECT_EQ(openai[i]["function"]["name"], TABLE[i].name);
    EXPECT_EQ(anthropic[i]["name"], TABLE[i].name);
    EXPECT_EQ(declarations[i]["name"], TABLE[i].name);
    EXPECT_EQ(title.key(), TABLE[i].name);
    EXPECT_EQ(title.value(), TABLE[i].title);
  }
}

}  // namespace
}  // namespace velmora::tools
