/*
 * Tests net::userDownloadDir by running it with HOME pointed at a temporary folder,
 * XDG_CONFIG_HOME and XDG_DOWNLOAD_DIR set through ScopedEnv, and optionally a user-dirs.dirs file
 * written beforehand. The cases show that the file's setting wins over the environment variable,
 * that its last line wins, that quotes are unescaped, and that relative or non-home paths fall
 * back to ~/Downloads.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "platform/winhttp/settings.h"
#include "tests/support/scoped_env.h"

namespace {

using testsupport::ScopedEnv;

struct FolderCase {
  const char* name;
  const char* userDirs;  // the file's text; null: no file
  const char* environment;
  const char* expected;  // "~" stands for the home folder
};

void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadFolder : public ::testing::TestWithParam<FolderCase> {};

// A fake home with its own user-dirs.dirs: the user's real folders are never read.
TEST_P(DownloadFolder, FollowsTheUsersXdgSetting) {
  const FolderCase& c = GetParam();
  QTemporaryDir home;
  std::string homePath = home.path().toStdString();
  ScopedEnv fakeHome("HOME", homePath);
  // With XDG_CONFIG_HOME empty, the test writes the file under the fake home's .config folder.
  ScopedEnv noConfigHome("XDG_CONFIG_HOME", "");
  ScopedEnv environment("XDG_DOWNLOAD_DIR", c.environment);
  // The file goes out of scope at the end of this block, so QFile closes it before userDownloadDir
  // reads it.
  if (c.userDirs) {
    ASSERT_TRUE(QDir().mkpath(home.path() + "/.config"));
    QFile file(home.path() + "/.config/user-dirs.dirs");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.userDirs);
  }
  std::string expected = c.expected;
  // For example, "~/下载" becomes homePath + "/下载", while "/env/dl" is left unchanged.
  if (expected.rfind("~", 0) == 0) expected = homePath + expected.substr(1);
  EXPECT_EQ(net::userDownloadDir(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFolder,
    ::testing::Values(
        FolderCase{"Chinese",
                   "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
                   "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n",
                   "", "~/下载"},
        FolderCase{"Absolute", "XDG_DOWNLOAD_DIR=\"/srv/dl \\\"x\\\"\"\n", "", "/srv/dl \"x\""},
        FolderCase{"LastWins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=${HOME}/b\n", "",
                   "~/b"},
        FolderCase{"FileBeforeEnvironment", "XDG_DOWNLOAD_DIR=\"$HOME/file\"\n", "/env", "~/file"},
        FolderCase{"RelativeIsIgnored", "XDG_DOWNLOAD_DIR=\"dl\"\n", "", "~/Downloads"},
        FolderCase{"NotAHomePrefix", "XDG_DOWNLOAD_DIR=\"$HOMEx/dl\"\n", "", "~/Downloads"},
        FolderCase{"EnvironmentWithoutFile", nullptr, "/env/dl", "/env/dl"},
        FolderCase{"Nothing", nullptr, "", "~/Downloads"}),
    [](const auto& info) { return std::string(info.param.name); });

// Here XDG_CONFIG_HOME names a folder outside the home, and the file there is read.
TEST(DownloadFolder, ConfigFolderFromTheEnvironment) {
  QTemporaryDir home, config;
  ScopedEnv fakeHome("HOME", home.path().toStdString());
  ScopedEnv configHome("XDG_CONFIG_HOME", config.path().toStdString());
  ScopedEnv environment("XDG_DOWNLOAD_DIR", "");
  QFile file(config.path() + "/user-dirs.dirs");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  // Closing flushes the written line before it is read.
  file.close();
  EXPECT_EQ(net::userDownloadDir(), home.path().toStdString() + "/Téléchargements");
}

}  // namespace
