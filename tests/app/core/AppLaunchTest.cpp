// The real application binary, started the way a user starts it, on the test's X display.
#include "tests/app/core/X11Windows.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>

namespace fw {
namespace {

using namespace std::chrono_literals;

struct LaunchResult {
  bool mainWindowShown = false;
  bool helpShown = false;
  std::optional<int> exitCode;
  QString output;
};

// Starts framewell, waits for its main window (and, briefly, for a help window), then quits it
// as the desktop does at logout (SIGTERM).
LaunchResult launch(const QStringList& env = {}) {
  LaunchResult result;
  test::ChildProcess app(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell"), {}, env);
  const auto titles = [&] { return test::viewableTopLevelWindowTitles(app.pid()); };
  result.mainWindowShown =
      test::waitUntil([&] { return titles().contains(QStringLiteral("Framewell")); }, 15s);
  // The help window opens right after the main window, in the same pass of start-up.
  result.helpShown = test::waitUntil([&] { return titles().size() > 1; }, 1500ms);
  app.signal(SIGTERM);
  result.exitCode = app.wait(15s);
  result.output = app.standardError() + app.standardOutput();
  return result;
}

TEST(AppLaunch, HelpOpensOnTheFirstRunOfEachVersion) {
  test::IsolatedEnvironment env;
  const QString store = env.configDir() + "/Framewell.conf";

  const QString bundleInfo = QStringLiteral(FRAMEWELL_BUILD_DATADIR "/Info.ini");
  ASSERT_TRUE(QFile::exists(bundleInfo));
  test::TempDir other;
  const QString otherInfo = other.filePath("Info.ini");
  ASSERT_TRUE(QFile::copy(bundleInfo, otherInfo));
  {
    QSettings ini(otherInfo, QSettings::IniFormat);
    ini.setValue("Info/CFBundleVersion", "99.1");
  }
  const QString original =
      QSettings(bundleInfo, QSettings::IniFormat).value("Info/CFBundleVersion").toString();
  ASSERT_FALSE(original.isEmpty());

  const struct {
    QString infoFile;
    bool helpOpens;
    QString storedVersion;
  } launches[] = {
      {bundleInfo, true, original},  // first run: the registered flag is YES
      {bundleInfo, false, original},
      {otherInfo, true, "99.1"},  // another version: once
      {otherInfo, false, "99.1"},
  };
  for (const auto& l : launches) {
    const LaunchResult r = launch({"FRAMEWELL_INFO_FILE=" + l.infoFile});
    ASSERT_TRUE(r.mainWindowShown) << l.infoFile.toStdString() << " " << r.exitCode.value_or(-1)
                                   << r.output.toStdString();
    EXPECT_EQ(r.helpShown, l.helpOpens) << l.infoFile.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    QSettings stored(store, QSettings::IniFormat);
    EXPECT_EQ(stored.value("FramewellFirstRun").toString(), "false");
    EXPECT_EQ(stored.value("FramewellFirstRunVers").toString(), l.storedVersion);
    // Registered defaults are never written.
    EXPECT_FALSE(stored.contains("MirrorKey"));
  }
}

}  // namespace
}  // namespace fw
