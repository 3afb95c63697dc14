// The real application binary, started the way a user starts it, on the test's X display.
#include "tests/support/X11Windows.h"
#include "tests/support/LocalHttpServer.h"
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
  result.helpShown = test::waitUntil([&] { return titles().size() > 1; }, 2500ms);
  app.signal(SIGTERM);
  result.exitCode = app.wait(15s);
  result.output = app.standardError() + app.standardOutput();
  return result;
}

TEST(AppBinary, HelpOpensOnTheFirstRunOfEachVersion) {
  test::IsolatedEnvironment env;
  test::PrivateDisplay display;
  ASSERT_TRUE(display.valid());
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

// Without any display: what a user types in a terminal, answered or refused before Qt would
// need one (it aborts with status 134 then).
TEST(AppBinary, AnswersItsCommandLineWithoutADisplay) {
  test::IsolatedEnvironment env;
  const QString version = QSettings(QStringLiteral(FRAMEWELL_BUILD_DATADIR "/Info.ini"), QSettings::IniFormat)
                              .value("Info/CFBundleVersion")
                              .toString();
  struct Case {
    QStringList args;
    int status;
    QString output;  // on standard output for 0, on standard error otherwise
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: framewell [options]"},
      {{"-h"}, 0, "-platform NAME"},
      {{"--version"}, 0, "framewell " + version + "\n"},
      {{"-v"}, 0, "framewell " + version},
      {{"-platform", "xcb", "--version"}, 0, "framewell " + version},  // Qt's own options pass
      {{"--bogus"}, 2, "framewell: Unknown option 'bogus'.\nTry 'framewell --help' for more information."},
      {{"--help=yes"}, 2, "Unexpected value after '--help'"},
      {{"-platform"}, 2, "Missing value after '-platform'"},
      {{"some-file"}, 2, "framewell: unexpected argument 'some-file'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    test::ChildProcess app(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell"), c.args,
                           {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(app.wait(15s), c.status) << app.standardError().toStdString();
    const QString text = c.status == 0 ? app.standardOutput() : app.standardError();
    EXPECT_TRUE(text.contains(c.output)) << text.toStdString();
  }
}

QString otherWindow(const QStringList& titles) {
  for (const QString& t : titles) {
    if (t != QStringLiteral("Framewell")) return t;
  }
  return {};
}

TEST(AppBinary, ClosingTheMainWindowQuitsUnlessTheHelpWindowIsStillOpen) {
  test::IsolatedEnvironment env;
  env.storePreference("StartCameraKey", false);  // a source but no camera: start none
  test::PrivateDisplay display;
  ASSERT_TRUE(display.valid());
  // A source, so that a frame client and a frame server run and the quit steps have work.
  test::ChildProcess publisher(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell-publish"), {"--size", "64x48"});

  {
    // First run: the help window is open too.
    test::ChildProcess app(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell"), {});
    const auto titles = [&] { return test::viewableTopLevelWindowTitles(app.pid()); };
    ASSERT_TRUE(test::waitUntil([&] { return titles().size() == 2; }, 15s))
        << app.standardError().toStdString();
    ASSERT_TRUE(app.waitForOutput("SERVER STARTED", 10s)) << app.standardOutput().toStdString();
    const QString help = otherWindow(titles());
    ASSERT_FALSE(help.isEmpty());
    ASSERT_TRUE(test::closeTopLevelWindow(app.pid(), QStringLiteral("Framewell")));
    EXPECT_TRUE(test::waitUntil([&] { return titles() == QStringList{help}; }, 10s));
    EXPECT_FALSE(app.wait(500ms).has_value()) << "quit while the help window was open";
    EXPECT_FALSE(app.standardOutput().contains("ATTEMPT STOP"));

    ASSERT_TRUE(test::closeTopLevelWindow(app.pid(), help));
    EXPECT_EQ(app.wait(15s), 0) << app.standardError().toStdString();
    // The quit steps ran: the frame server was stopped.
    EXPECT_TRUE(app.standardOutput().contains("ATTEMPT STOP")) << app.standardOutput().toStdString();
  }
  {
    // Later runs: the main window alone.
    test::ChildProcess app(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell"), {});
    const auto titles = [&] { return test::viewableTopLevelWindowTitles(app.pid()); };
    ASSERT_TRUE(test::waitUntil([&] { return titles() == QStringList{"Framewell"}; }, 15s));
    ASSERT_TRUE(test::closeTopLevelWindow(app.pid(), QStringLiteral("Framewell")));
    EXPECT_EQ(app.wait(15s), 0) << app.standardError().toStdString();
    EXPECT_TRUE(app.standardOutput().contains("ATTEMPT STOP")) << app.standardOutput().toStdString();
  }
}

// Mesa makes only the last folder of MESA_SHADER_CACHE_DIR; with its parent missing it would
// run without a cache and compile every shader anew.
TEST(AppBinary, MakesTheShaderCacheFolderThatTheEnvironmentNames) {
  test::IsolatedEnvironment env;
  env.storePreference("StartCameraKey", false);  // a source but no camera: start none
  test::PrivateDisplay display;
  ASSERT_TRUE(display.valid());
  test::TempDir dir;
  const QString cache = dir.filePath("not/there/yet/mesa");
  test::ChildProcess publisher(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell-publish"), {"--size", "64x48"});
  test::ChildProcess app(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell"), {},
                         {"MESA_SHADER_CACHE_DIR=" + cache});
  // Mesa stores the view's shaders there once the preview has drawn.
  EXPECT_TRUE(test::waitUntil([&] { return !QDir(cache).isEmpty(); }, 20s))
      << app.standardError().toStdString();
  EXPECT_FALSE(app.standardError().contains("MESA_SHADER_CACHE_DIR")) << app.standardError().toStdString();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(15s), 0) << app.standardError().toStdString();
}

// F1, Ctrl+W and Ctrl+Q answer in the help window also once the main window, whose menu bar
// holds them, is closed. Under a window manager, which gives the help window the keyboard
// focus as a user's click does, and with keys from the X server as from the keyboard.
TEST(AppBinary, HelpWindowAnswersItsShortcutsAfterTheMainWindowIsClosed) {
  const quint32 F1 = 0xffbe, W = 'w', Q = 'q';
  struct Case {
    const char* name;
    quint32 key;
    bool control;
    bool quits;  // else a new help window takes the old one's place
  };
  const Case cases[] = {
      {"F1 opens a new help window", F1, false, false},
      {"Ctrl+W closes the last window, which quits", W, true, true},
      {"Ctrl+Q quits", Q, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::IsolatedEnvironment env;  // a first run: the help window opens with the main window
    test::PrivateDisplay display;
    ASSERT_TRUE(display.valid());
    test::WindowManager wm;
    if (!wm.problem().isEmpty()) GTEST_SKIP() << "no window manager: " << wm.problem().toStdString();
    test::ChildProcess app(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell"), {});
    const auto help = [&]() -> std::optional<test::ViewableWindow> {
      for (const test::ViewableWindow& w : test::viewableTopLevelWindows(app.pid()))
        if (w.title != QStringLiteral("Framewell")) return w;
      return std::nullopt;
    };
    ASSERT_TRUE(test::waitUntil([&] { return test::viewableTopLevelWindows(app.pid()).size() == 2; }, 15s))
        << app.standardError().toStdString();
    ASSERT_TRUE(test::closeTopLevelWindow(app.pid(), QStringLiteral("Framewell")));
    ASSERT_TRUE(test::waitUntil([&] { return test::viewableTopLevelWindows(app.pid()).size() == 1; }, 10s));
    const std::optional<test::ViewableWindow> before = help();
    ASSERT_TRUE(before);
    ASSERT_TRUE(test::activateWindow(before->id, 10000));
    ASSERT_TRUE(test::typeKey(c.key, c.control));
    if (c.quits) {
      EXPECT_EQ(app.wait(10s), 0) << app.standardError().toStdString();
    } else {
      EXPECT_TRUE(test::waitUntil(
          [&] {
            const std::optional<test::ViewableWindow> now = help();
            return now && now->id != before->id && test::viewableTopLevelWindows(app.pid()).size() == 1;
          },
          10s))
          << "no new help window";
      app.signal(SIGTERM);
      EXPECT_EQ(app.wait(15s), 0) << app.standardError().toStdString();
    }
  }
}

TEST(AppBinary, MissingPluginLeadsToTheInstallPromptsBeforeAnyWindowAndQuits) {
  test::LocalHttpServer server;
  server.route("/silent", test::LocalHttpServer::Response::silent());
  struct Case {
    const char* name;
    QString releasePage;
  };
  const Case cases[] = {
      // Nothing listens there: the read fails at once and the first alert follows.
      {"unreachable page", QStringLiteral("http://127.0.0.1:9/releases")},
      // The waiting window says why; quitting during the wait still ends cleanly.
      {"page that never answers", server.url("/silent")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::IsolatedEnvironment env;
    test::PrivateDisplay display;
    ASSERT_TRUE(display.valid());
    test::TempDir dir;
    const QString info = dir.filePath("Info.ini");
    ASSERT_TRUE(QFile::copy(QStringLiteral(FRAMEWELL_BUILD_DATADIR "/Info.ini"), info));
    {
      QSettings ini(info, QSettings::IniFormat);
      ini.setValue("Info/PluginBundlePath", dir.filePath("missing.plugin"));
      ini.setValue("Info/OBSDownloadURL", c.releasePage);
    }
    test::ChildProcess app(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell"), {},
                           {"FRAMEWELL_INFO_FILE=" + info});
    bool mainWindowSeen = false;
    QString seen;
    const auto look = [&] {
      int dialogs = 0;
      for (const test::ViewableWindow& w : test::viewableTopLevelWindows(app.pid())) {
        if (w.dialog) {
          ++dialogs;
        } else {
          mainWindowSeen = true;
          seen = w.title;
        }
      }
      return dialogs;
    };
    ASSERT_TRUE(test::waitUntil([&] { return look() > 0; }, 20s)) << app.standardError().toStdString();
    EXPECT_TRUE(app.standardError().contains("camera plug-in is not installed"));
    app.signal(SIGTERM);
    test::waitUntil(
        [&] {
          look();
          return !app.running();
        },
        15s);
    EXPECT_EQ(app.wait(1s), 0) << app.standardError().toStdString();
    EXPECT_FALSE(mainWindowSeen) << seen.toStdString();
    // Start-up stopped there: no frame server was started.
    EXPECT_FALSE(app.standardOutput().contains("SERVER STARTED"));
  }
}

}  // namespace
}  // namespace fw
