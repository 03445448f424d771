// The file tools' ratings through the registry: where a path really leads (links, "..", relative
// paths, files not there yet) and what the call would do there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "config/paths.hpp"
#include "platform/files.hpp"
#include "platform/secrets.hpp"
#include "support.hpp"
#include "temp_dir.hpp"
#include "tools/base/base.hpp"
#include "tools/files/register.hpp"
#include "util/files.hpp"

namespace velmora::tools {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
constexpr const char* HOME_VARIABLE = "HOME";
#endif

const std::string STARTS = "Запись в файл, который запускается при входе в систему или старте оболочки: ";
const std::string SSH = "Запись в настройки SSH (ключи входа, команды при подключении): ";
const std::string DATA = "Запись в папку данных Velmora AI (настройки, чаты, журналы): ";
const std::string KEY = "Запись в ключ шифрования секретов Velmora AI: ";
const std::string READ_SETTINGS = "Чтение файла настроек Velmora AI (в нём токен доступа и ключи API): ";
const std::string READ_KEY = "Чтение ключа шифрования секретов Velmora AI: ";
const std::string SEARCH_SETTINGS =
    "Поиск по содержимому прочтёт файл настроек Velmora AI (в нём токен доступа и ключи API): ";

std::string native(const fs::path& path) { return path_text(fs::path(path).make_preferred()); }

// A home folder of the test's own, which is also the working folder: nothing real is ever touched.
class FileRatings : public ::testing::Test {
 protected:
  void SetUp() override {
    REGISTRY.clear();
    register_file_tools();
    fs::create_directories(home.path() / "docs");
    home.write("docs/old.txt", "keep me");
    saved_cwd = fs::current_path();
    fs::current_path(home.path());
  }
  void TearDown() override { fs::current_path(saved_cwd); }

  // Makes a symbolic link; false where the system will not (a Windows user without the right).
  bool link(const std::string& from, const fs::path& to) {
    std::error_code error;
    fs::create_symlink(to, home.path() / to_path(from), error);
    return !error;
  }

  // Fixed at its first use, from the environment before the test's own.
  const fs::path data_folder = config::APP_DIR();
  test::TempDir home;
  test::ScopedEnv home_variable{HOME_VARIABLE, home.text()};
  test::ScopedEnv appdata{"APPDATA", home.text() + "/AppData/Roaming"};
  fs::path saved_cwd;
};

using Rating = std::pair<int, std::string>;

TEST_F(FileRatings, WritesByWhereTheyLandAndWhatTheyReplace) {
  const fs::path h = home.path();
  const std::string startup = "/Microsoft/Windows/Start Menu/Programs/Startup/";
  const struct {
    Json args;
    Rating expected;
  } cases[] = {
      {{{"path", "~/.bashrc"}, {"content", "x"}}, {3, STARTS + native(h / ".bashrc")}},  // not there yet
      {{{"path", "~/.bashrc"}, {"append", true}}, {3, STARTS + native(h / ".bashrc")}},
      {{{"path", "$" + std::string(HOME_VARIABLE) + "/.profile"}}, {3, STARTS + native(h / ".profile")}},
      {{{"path", ".zshrc"}}, {3, STARTS + native(h / ".zshrc")}},                     // relative to the working folder
      {{{"path", "docs/../.bash_logout"}}, {3, STARTS + native(h / ".bash_logout")}},
      {{{"path", "docs//./../.xsessionrc"}}, {3, STARTS + native(h / ".xsessionrc")}},
      {{{"path", "~/.config/fish/conf.d/a.fish"}}, {3, STARTS + native(h / ".config/fish/conf.d/a.fish")}},
      {{{"path", "~/.config/autostart/a.desktop"}}, {3, STARTS + native(h / ".config/autostart/a.desktop")}},
      {{{"path", "~/.config/systemd/user/a.service"}}, {3, STARTS + native(h / ".config/systemd/user/a.service")}},
      {{{"path", "~/.local/share/systemd/user/b.timer"}}, {3, STARTS + native(h / ".local/share/systemd/user/b.timer")}},
      {{{"path", "~/Documents/WindowsPowerShell/Microsoft.PowerShell_profile.ps1"}},
       {3, STARTS + native(h / "Documents/WindowsPowerShell/Microsoft.PowerShell_profile.ps1")}},
      {{{"path", "%APPDATA%" + startup + "run.bat"}}, {3, STARTS + native(h / ("AppData/Roaming" + startup + "run.bat"))}},
      {{{"path", "~/appdata/roaming/microsoft/windows/start menu/programs/STARTUP/r.lnk"}},  // any letter case
       {3, STARTS + native(h / "appdata/roaming/microsoft/windows/start menu/programs/STARTUP/r.lnk")}},
      {{{"path", "/etc/cron.d/job"}}, {3, STARTS + native(platform::absolute_path("/etc/cron.d/job"))}},
      {{{"path", "~/.ssh/authorized_keys"}, {"append", true}}, {3, SSH + native(h / ".ssh/authorized_keys")}},
      {{{"path", native(config::APP_DIR() / "config.json")}}, {3, DATA + native(config::APP_DIR() / "config.json")}},
      {{{"path", native(config::APP_DIR() / "logs/velmora.log")}}, {3, DATA + native(config::APP_DIR() / "logs/velmora.log")}},
      // Neighbours of the places are not the places.
      {{{"path", "~/.bashrc.bak"}}, {1, ""}},
      {{{"path", "~/.sshx/a"}}, {1, ""}},
      {{{"path", "~/docs/new.txt"}}, {1, ""}},
      // Replacing what a file holds asks in the strict mode; adding to it or creating one does not.
      {{{"path", "~/docs/old.txt"}, {"content", "x"}}, {2, ""}},
      {{{"path", "docs/old.txt"}, {"append", "no"}}, {2, ""}},
      {{{"path", "~/docs/old.txt"}, {"append", true}}, {1, ""}},
      {{{"path", "~/docs/old.txt"}, {"append", "yes"}}, {1, ""}},
      {{{"path", "~/docs"}}, {1, ""}},  // a folder: the write fails
  };
  for (const auto& c : cases) EXPECT_EQ(assess_risk("write_file", c.args), c.expected) << c.args.dump();
  if (auto key = platform::secret_key_file()) {
    EXPECT_EQ(assess_risk("write_file", {{"path", native(*key)}}), Rating(3, KEY + native(*key)));
  }
}

TEST_F(FileRatings, LinksAreFollowedToWhereTheWriteLands) {
  const fs::path h = home.path();
  fs::create_directories(h / ".config");
  fs::create_directories(h / "dotfiles");
  fs::create_directories(h / "x");
  home.write("dotfiles/bashrc", "# mine");
  if (!link("innocent.txt", h / ".bashrc") || !link("conf", ".config") || !link("x/up", "../.profile") ||
      !link(".zshrc", h / "dotfiles/zshrc") || !link("loop", h / "loop")) {
    GTEST_SKIP() << "no symbolic links here";
  }
  const struct {
    std::string path;
    Rating expected;
  } cases[] = {
      {"~/innocent.txt", {3, STARTS + native(h / ".bashrc")}},  // a link to a file not there yet
      {"conf/autostart/a.desktop", {3, STARTS + native(h / ".config/autostart/a.desktop")}},
      {"~/x/up", {3, STARTS + native(h / ".profile")}},         // ".." in the link, from where the link is
      {"~/dotfiles/zshrc", {3, STARTS + native(h / "dotfiles/zshrc")}},  // where ~/.zshrc leads
      {"~/loop", {1, ""}},                                      // a loop of links ends
  };
  for (const auto& c : cases) EXPECT_EQ(assess_risk("write_file", {{"path", c.path}}), c.expected) << c.path;
  // The file behind a link is replaced, so the risk is that of overwriting it.
  ASSERT_TRUE(link("notes.txt", h / "dotfiles/bashrc"));
  EXPECT_EQ(assess_risk("write_file", {{"path", "notes.txt"}}), Rating(2, ""));
}

TEST_F(FileRatings, ReadsAndSearchesOfTheSettingsAndTheKeyAsk) {
  const fs::path settings = config::CONFIG_PATH();
  const fs::path data_parent = config::APP_DIR().parent_path();
  const std::string settings_text = native(settings);
  EXPECT_EQ(assess_risk("read_file", {{"path", settings_text}}), Rating(3, READ_SETTINGS + settings_text));
  EXPECT_EQ(assess_risk("read_file", {{"path", native(config::APP_DIR()) + "/sessions/../config.json"}}),
            Rating(3, READ_SETTINGS + settings_text));
  EXPECT_EQ(assess_risk("read_file", {{"path", native(config::APP_DIR() / "sessions/a.json")}}), Rating(0, ""));
  EXPECT_EQ(assess_risk("read_file", {{"path", "docs/old.txt"}}), Rating(0, ""));
  if (link("settings.txt", settings)) {
    EXPECT_EQ(assess_risk("read_file", {{"path", "settings.txt"}}), Rating(3, READ_SETTINGS + settings_text));
  }
  if (auto key = platform::secret_key_file()) {
    EXPECT_EQ(assess_risk("read_file", {{"path", native(*key)}}), Rating(3, READ_KEY + native(*key)));
  }

  const struct {
    Json args;
    Rating expected;
  } searches[] = {
      {{{"path", native(data_parent)}, {"text", "token"}}, {3, SEARCH_SETTINGS + settings_text}},
      {{{"path", native(config::APP_DIR())}, {"text", "token"}, {"name_pattern", "*.JSON"}}, {3, SEARCH_SETTINGS + settings_text}},
      {{{"path", native(config::APP_DIR())}, {"text", "token"}, {"name_pattern", "*.txt"}}, {0, ""}},  // never opened
      {{{"path", native(config::APP_DIR())}}, {0, ""}},                                                 // names only
      {{{"path", native(config::APP_DIR())}, {"text", nullptr}}, {0, ""}},
      {{{"path", settings_text}, {"text", "token"}}, {0, ""}},  // a file: the walk finds nothing under it
      {{{"path", "docs"}, {"text", "token"}}, {0, ""}},  // holds neither
  };
  for (const auto& c : searches) EXPECT_EQ(assess_risk("search_files", c.args), c.expected) << c.args.dump();
  EXPECT_EQ(assess_risk("list_dir", {{"path", native(config::APP_DIR())}}), Rating(0, ""));  // names, sizes, dates
}

}  // namespace
}  // namespace velmora::tools
