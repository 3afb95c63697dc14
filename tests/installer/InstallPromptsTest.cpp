/*
 * Checks the installer's text lookup, its sequence of up to three alerts, and the choice of which
 * downloaded file may be opened. The prompt tests run the real sequence against a host that
 * answers alerts from a script and records each effect, then compare the recorded events and
 * alerts with expected ones built from the same string table. That is why the translations must be
 * installed before an expected alert is built. One test reads a release page from a local HTTP
 * server; the package tests work on real files and links in temporary folders and check the log
 * line beside the returned path.
 */
#include "installer/DownloadedPackage.h"
#include "installer/InstallPrompts.h"
#include "installer/Localized.h"
#include "platform/foundation/SystemLog.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <deque>

// GoogleTest finds this by argument-dependent lookup, so it must stay in QString's own namespace,
// the global one. With it, failed comparisons show readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace fw {
namespace {

using namespace std::chrono_literals;

// The static runs the installation once per process, however many tests call this; later calls
// just check the stored result again. ASSERT_TRUE needs a void function, and on failure it leaves
// this helper, not the calling test.
void ensureTranslations() {
  static const bool installed = installTranslations();
  ASSERT_TRUE(installed);
}

// A new key is covered by the table test only once it is listed here. The suffix matters: keys
// ending in _FMT must hold exactly one %1, the others none. The spelling must match the string
// table letter for letter, including VERISON.
const QStringList kKeys = {"OK_BUTTON",
                           "CANCEL_BUTTON",
                           "DOWNLOAD_BUTTON",
                           "QUIT_BUTTON",
                           "CONTINUE_BUTTON",
                           "GO_TO_DOWNLOADS_BUTTON",
                           "DOWNLOAD_ALERT_1_MESSAGE",
                           "DOWNLOAD_ALERT_1_INFO_FMT",
                           "DOWNLOAD_ALERT_1_INFO_NO_VERSION",
                           "DOWNLOAD_ALERT_2_MESSAGE_FMT",
                           "DOWNLOAD_ALERT_2_MESSAGE_NO_VERISON",
                           "DOWNLOAD_ALERT_3_MESSAGE",
                           "DOWNLOAD_ALERT_3_INFO"};

// A missing key comes back as itself, as the last line pins, so a text that differs from its key
// proves that the table has an entry.
TEST(InstallerLocalized, StringTableHasEveryKeyAndMissingKeysShowThemselves) {
  ensureTranslations();
  for (const QString& key : kKeys) {
    SCOPED_TRACE(key.toStdString());
    const QString text = localized(key);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_NE(text, key);
    const bool isFormat = key.endsWith("_FMT");
    // A %1 in a plain text would be shown to the user as it stands, and a format without one would
    // lose its argument.
    EXPECT_EQ(text.count("%1"), isFormat ? 1 : 0);
  }
  EXPECT_EQ(localized("QUIT_BUTTON"), "Quit");
  EXPECT_EQ(localized("NO_SUCH_KEY"), "NO_SUCH_KEY");
}

// Inserted text is not expanded again: an argument of "%1" stays "%1". A missing argument fills
// the placeholder with nothing, and a text without %1, even one with a bare % or a %2, comes back
// unchanged.
TEST(InstallerLocalized, FormatFillsTheOnePlaceholder) {
  EXPECT_EQ(formatWithObject("Version %1 is out", QStringLiteral("1.3")), "Version 1.3 is out");
  EXPECT_EQ(formatWithObject("%1 and %1", QStringLiteral("%1")), "%1 and %1");
  EXPECT_EQ(formatWithObject("No version", std::nullopt), "No version");
  EXPECT_EQ(formatWithObject("Null: [%1]", std::nullopt), "Null: []");
  EXPECT_EQ(formatWithObject("100% sure %2", QStringLiteral("x")), "100% sure %2");
}

// Plays the desktop for the prompts: answers alerts from a script and records every effect.
class RecordingHost : public InstallerHost {
 public:
  // Left at its default, this leads to the form without version; a test sets the package address
  // and version to get the other form.
  DiscoveryResult release;
  std::optional<QString> releasePage = QStringLiteral("https://example.org/releases");
  // Empty means that there is no Downloads folder, so openURL() saves nothing either.
  std::optional<QString> downloads;
  // What the browser saves in `downloads` when it is given the package's address.
  std::optional<QString> browserSavesAs;
  // Taken from the front, one per alert: 1000 is the first button, 1001 the second, and 0 stands
  // for an alert closed without a button.
  std::deque<long> answers;

  std::vector<Alert> alerts;
  // Effects in the order they happened, in one list, so that a test pins their order across
  // different calls and not just their number.
  QStringList events;

  Expected<DiscoveryResult> findMostRecentRelease() override {
    events << "discover";
    return release;
  }
  std::optional<QString> releasePageAddress() override { return releasePage; }
  // The alert is stored before its number is taken, so the events count from "alert 1". Running
  // out of answers gives 0 and does not fail by itself.
  long runModal(const Alert& alert) override {
    alerts.push_back(alert);
    events << QStringLiteral("alert %1").arg(alerts.size());
    if (answers.empty()) return 0;
    const long answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Opening a local file is the installer handing over the package, so nothing is saved then. For
  // another address the file is written before the call returns, so the download is already
  // complete when the prompts go on.
  void openURL(const QUrl& url) override {
    events << "open " + url.toString();
    if (url.isLocalFile() || !downloads || !browserSavesAs) return;
    QFile saved(QDir(*downloads).filePath(*browserSavesAs));
    if (saved.open(QIODevice::WriteOnly | QIODevice::Truncate)) saved.write("package");
  }
  // Records the length in microseconds without sleeping: "pause 100000" is a tenth of a second.
  void pause(std::chrono::microseconds d) override { events << QStringLiteral("pause %1").arg(d.count()); }
  void activateApplication() override { events << "activate"; }
  // Returns to the caller, unlike a real termination, so the test can still check the outcome and
  // that no effect follows.
  void terminate() override { events << "terminate"; }
  std::optional<QString> downloadsDirectory() override { return downloads; }
};

// The last part of this address must equal kFileName, since the second alert and the opened file
// are expected under that name.
const QString kPackage = QStringLiteral(
    "https://github.com/kelvane/obs-mac-virtualcam/releases/download/v1.3.0/obs-mac-virtualcam-v1.3.0.pkg");
const QString kFileName = QStringLiteral("obs-mac-virtualcam-v1.3.0.pkg");

// Takes the style and buttons first, while Alert's own fields start with the two texts; the
// initializer below puts them back in the order of the fields.
Alert alert(AlertStyle style, QStringList buttons, QString message, QString info = {}) {
  return Alert{std::move(message), std::move(info), style, std::move(buttons)};
}

// The three alerts, as they must read, for each form and argument.
Alert firstAlert(bool withVersion, bool userAsked) {
  // The second button cancels when the user asked for the download and quits at start-up. The
  // expected texts are filled with replace(), so they do not depend on formatWithObject(), which
  // has its own test.
  const QString second = localized(userAsked ? "CANCEL_BUTTON" : "QUIT_BUTTON");
  if (withVersion)
    return alert(AlertStyle::Warning, {localized("DOWNLOAD_BUTTON"), second},
                 localized("DOWNLOAD_ALERT_1_MESSAGE"),
                 localized("DOWNLOAD_ALERT_1_INFO_FMT").replace("%1", "1.3.0"));
  return alert(AlertStyle::Warning, {localized("GO_TO_DOWNLOADS_BUTTON"), second},
               localized("DOWNLOAD_ALERT_1_MESSAGE"), localized("DOWNLOAD_ALERT_1_INFO_NO_VERSION"));
}
// Without a version the second button reads Quit even when the user asked, though in that case it
// merely ends the prompts; the case "quit title only ends the prompts" pins this.
Alert secondAlert(bool withVersion, bool userAsked) {
  if (withVersion)
    return alert(AlertStyle::Informational,
                 {localized("CONTINUE_BUTTON"), localized(userAsked ? "CANCEL_BUTTON" : "QUIT_BUTTON")},
                 localized("DOWNLOAD_ALERT_2_MESSAGE_FMT").replace("%1", kFileName));
  return alert(AlertStyle::Informational, {localized("OK_BUTTON"), localized("QUIT_BUTTON")},
               localized("DOWNLOAD_ALERT_2_MESSAGE_NO_VERISON"));
}
Alert thirdAlert() {
  return alert(AlertStyle::Informational, {localized("QUIT_BUTTON")}, localized("DOWNLOAD_ALERT_3_MESSAGE"),
               localized("DOWNLOAD_ALERT_3_INFO"));
}

TEST(InstallerPrompts, EveryPathOfBothFormsAndBothArguments) {
  test::IsolatedEnvironment env;
  ensureTranslations();
  const QString openPackage = "open " + kPackage;
  const QString downloads = env.homeDir() + "/Downloads";
  ASSERT_TRUE(QDir().mkpath(downloads));
  // The package is opened by its canonical path, so the expectation must resolve links in the
  // temporary folder's path too. canonicalPath() is empty for a folder that does not exist, hence
  // the mkpath() before it.
  const QString openDownloaded =
      "open " + QUrl::fromLocalFile(QDir(downloads).canonicalPath() + "/" + kFileName).toString();
  const QString openPage = "open https://example.org/releases";

  // Present: the browser saves the package during the download; Absent: it has not yet.
  enum Downloads { Present, Absent, NoFolder };
  struct Case {
    const char* name;
    bool withVersion;
    bool userAsked;
    std::vector<long> answers;
    Downloads downloads;
    QStringList events;
    InstallPromptsOutcome outcome;
  };
  const auto W = true, WO = false, YES = true, NO = false;
  const auto Ended = InstallPromptsOutcome::Ended, Terminated = InstallPromptsOutcome::Terminated;
  // Each row is one full run. For example, answers {1000, 1001} with a version open the package
  // address, pause, bring the application back to the front and show the second alert; its second
  // button then terminates at start-up, but just ends the prompts when the user asked.
  const std::vector<Case> cases = {
      // With-version form.
      {"start-up, declined at once",
       W,
       NO,
       {1001},
       Present,
       {"discover", "alert 1", "terminate"},
       Terminated},
      {"action, declined at once", W, YES, {1001}, Present, {"discover", "alert 1"}, Ended},
      {"start-up, declined after download",
       W,
       NO,
       {1000, 1001},
       Present,
       {"discover", "alert 1", openPackage, "pause 100000", "activate", "alert 2", "terminate"},
       Terminated},
      {"action, declined after download",
       W,
       YES,
       {1000, 1001},
       Present,
       {"discover", "alert 1", openPackage, "pause 100000", "activate", "alert 2"},
       Ended},
      {"action, all first buttons",
       W,
       YES,
       {1000, 1000, 1000},
       Present,
       {"discover", "alert 1", openPackage, "pause 100000", "activate", "alert 2", openDownloaded, "alert 3",
        "terminate"},
       Terminated},
      {"start-up, all first buttons",
       W,
       NO,
       {1000, 1000, 1000},
       Present,
       {"discover", "alert 1", openPackage, "pause 100000", "activate", "alert 2", openDownloaded, "alert 3",
        "terminate"},
       Terminated},
      {"download still running: nothing to open",
       W,
       YES,
       {1000, 1000, 1000},
       Absent,
       {"discover", "alert 1", openPackage, "pause 100000", "activate", "alert 2", "alert 3", "terminate"},
       Terminated},
      {"no Downloads folder",
       W,
       NO,
       {1000, 1000, 1000},
       NoFolder,
       {"discover", "alert 1", openPackage, "pause 100000", "activate", "alert 2", "alert 3", "terminate"},
       Terminated},
      {"closed without a button: nothing opened, sequence goes on",
       W,
       YES,
       {0, 0, 0},
       Present,
       {"discover", "alert 1", "alert 2", "alert 3", "terminate"},
       Terminated},
      {"download not started here: nothing opened",
       W,
       YES,
       {0, 1000, 1000},
       Present,
       {"discover", "alert 1", "alert 2", "alert 3", "terminate"},
       Terminated},
      {"third alert terminates whatever the answer",
       W,
       YES,
       {1000, 1000, 1001},
       Present,
       {"discover", "alert 1", openPackage, "pause 100000", "activate", "alert 2", openDownloaded, "alert 3",
        "terminate"},
       Terminated},
      // Without-version form: the release page, no pause, no re-activation, never the package.
      {"no version, start-up, declined at once",
       WO,
       NO,
       {1001},
       Present,
       {"discover", "alert 1", "terminate"},
       Terminated},
      {"no version, action, declined at once", WO, YES, {1001}, Present, {"discover", "alert 1"}, Ended},
      {"no version, action, quit title only ends the prompts",
       WO,
       YES,
       {1000, 1001},
       Present,
       {"discover", "alert 1", openPage, "alert 2"},
       Ended},
      {"no version, start-up, second button of the second alert",
       WO,
       NO,
       {1000, 1001},
       Present,
       {"discover", "alert 1", openPage, "alert 2", "terminate"},
       Terminated},
      {"no version, all first buttons",
       WO,
       YES,
       {1000, 1000, 1000},
       Present,
       {"discover", "alert 1", openPage, "alert 2", "alert 3", "terminate"},
       Terminated},
      {"no version, start-up, all first buttons",
       WO,
       NO,
       {1000, 1000, 1000},
       Present,
       {"discover", "alert 1", openPage, "alert 2", "alert 3", "terminate"},
       Terminated},
  };

  test::LogCapture log;  // the lines about the downloaded package
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty folder, so a package saved by the case before is not already
    // there when this download starts.
    QDir(downloads).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(downloads));
    RecordingHost host;
    if (c.withVersion) host.release = {kPackage, QStringLiteral("1.3.0")};
    host.answers.assign(c.answers.begin(), c.answers.end());
    if (c.downloads != NoFolder) host.downloads = downloads;
    // For Absent the folder exists but stays empty, so the second alert's first button finds
    // nothing to open and the third alert follows directly.
    if (c.downloads == Present) host.browserSavesAs = kFileName;

    EXPECT_EQ(downloadAndInstallVirtualCamera(c.userAsked, host), c.outcome);
    EXPECT_EQ(host.events, c.events);
    const std::vector<Alert> expected = {firstAlert(c.withVersion, c.userAsked),
                                         secondAlert(c.withVersion, c.userAsked), thirdAlert()};
    // A declined run shows fewer than three alerts, so the size is just bounded here to keep the
    // indexing in range; the exact number is pinned by the events above.
    ASSERT_LE(host.alerts.size(), expected.size());
    for (size_t i = 0; i < host.alerts.size(); ++i) {
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(host.alerts[i].messageText, expected[i].messageText);
      EXPECT_EQ(host.alerts[i].informativeText, expected[i].informativeText);
      EXPECT_EQ(host.alerts[i].buttons, expected[i].buttons);
      EXPECT_EQ(host.alerts[i].style, expected[i].style);
    }
  }
}

// The second button tells the two arguments apart: Cancel shows that the action passes true, where
// start-up would show Quit. value(1) gives an empty string if the button is missing.
TEST(InstallerPrompts, DownloadActionAsksForYes) {
  ensureTranslations();
  RecordingHost host;
  host.answers = {1001};
  EXPECT_EQ(downloadOBSVirtualCamera(host), InstallPromptsOutcome::Ended);
  ASSERT_EQ(host.alerts.size(), 1u);
  EXPECT_EQ(host.alerts[0].buttons.value(1), localized("CANCEL_BUTTON"));
}

// Without an address the first button has nothing to open, yet the sequence still goes on through
// the second and third alerts to termination.
TEST(InstallerPrompts, NoReleasePageSettingOpensNothing) {
  ensureTranslations();
  RecordingHost host;
  host.releasePage = std::nullopt;
  host.answers = {1000, 1000, 1000};
  EXPECT_EQ(downloadAndInstallVirtualCamera(true, host), InstallPromptsOutcome::Terminated);
  EXPECT_EQ(host.events, QStringList({"discover", "alert 1", "alert 2", "alert 3", "terminate"}));
}

// The default discovery reads the release page for real; a page that cannot be read gives the
// form without version.
TEST(InstallerPrompts, FormFollowsTheReleasePage) {
  test::IsolatedEnvironment env;
  ensureTranslations();
  test::LogCapture log;  // keeps the scan's lines out of the test's output
  test::LocalHttpServer server;
  server.route(
      "/releases", 200,
      "<a href=\"/kelvane/obs-mac-virtualcam/releases/download/v1.3.0/obs-mac-virtualcam-v1.3.0.pkg\">");
  // Undoes the scripted discovery of RecordingHost by calling the base class again, so the release
  // is looked up from the page address set below.
  struct PageHost : RecordingHost {
    Expected<DiscoveryResult> findMostRecentRelease() override {
      return InstallerHost::findMostRecentRelease();
    }
  };
  for (const auto& [route, withVersion] : {std::pair{"/releases", true}, std::pair{"/missing", false}}) {
    SCOPED_TRACE(route);
    PageHost host;
    host.releasePage = server.url(route);
    // Declining at once keeps the run to a single alert, whose informative text is enough to tell
    // the form: it holds 1.3.0 or the text without version.
    host.answers = {1001};
    downloadAndInstallVirtualCamera(true, host);
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].informativeText, firstAlert(withVersion, true).informativeText);
  }
}

TEST(InstallerDownloadedPackage, OnlyRegularFilesInsideTheDownloadsFolder) {
  test::TempDir root;
  // A folder with a package's name, to show that being inside Downloads under a fitting name is
  // not enough.
  QDir(root.path()).mkpath("Downloads/folder.pkg");
  QDir(root.path()).mkpath("elsewhere");
  const QString downloads = root.filePath("Downloads");
  const auto touch = [](const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  };
  touch(downloads + "/good.pkg");
  // A backslash is an ordinary character in a POSIX file name, so it must not be taken for a
  // separator or changed on the way.
  touch(downloads + "/with space\\back(1).pkg");
  touch(root.filePath("elsewhere/secret.pkg"));
  touch(root.filePath("outside.pkg"));
  // Three links that differ in their target: one leads out of the folder and is refused, one leads
  // to a file inside and is accepted as that file, and one leads nowhere.
  ASSERT_TRUE(QFile::link(root.filePath("elsewhere/secret.pkg"), downloads + "/escape.pkg"));
  ASSERT_TRUE(QFile::link(downloads + "/good.pkg", downloads + "/alias.pkg"));
  ASSERT_TRUE(QFile::link(downloads + "/nowhere", downloads + "/dangling.pkg"));
  const QString canonical = QDir(downloads).canonicalPath();

  struct Case {
    QString name;
    std::optional<QString> path;
  };
  const std::vector<Case> cases = {
      {"good.pkg", canonical + "/good.pkg"},
      {"with space\\back(1).pkg", canonical + "/with space\\back(1).pkg"},
      {"alias.pkg", canonical + "/good.pkg"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"../outside.pkg", std::nullopt},
      {"escape.pkg", std::nullopt},
      {"dangling.pkg", std::nullopt},
      {"folder.pkg", std::nullopt},
      {"missing.pkg", std::nullopt},
  };
  test::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    log.clear();
    // An empty snapshot means that no file counts as older than the download, so these cases turn
    // on the name and the place alone.
    EXPECT_EQ(downloadedPackagePath(downloads, c.name, DownloadsSnapshot{}), c.path);
    // Silent toward the user, but the log says what was opened, or why nothing was.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(c.path ? "Opening downloaded package" : "Not opening"));
  }
  EXPECT_EQ(downloadedPackagePath(root.filePath("no-such-folder"), "good.pkg", DownloadsSnapshot{}),
            std::nullopt);
}

// A browser saves the fresh download beside an older file of the same name as "name(1).pkg"
// (Firefox) or "name (1).pkg" (Chromium); a file that was there before must never pass for it.
TEST(InstallerDownloadedPackage, OnlyAFileThatAppearedOrChangedSinceTheDownloadStarted) {
  const QString pkg = "obs-mac-virtualcam-v1.3.0.pkg";
  const QString firefoxCopy = "obs-mac-virtualcam-v1.3.0(1).pkg";
  const QString chromiumCopy = "obs-mac-virtualcam-v1.3.0 (2).pkg";
  // The log field is a part of the expected line, which tells apart refusals that return the same
  // empty result.
  struct Case {
    const char* name;
    QStringList before;  // files there when the download starts
    QStringList saved;   // files the browser then writes (replacing a file of the name)
    std::optional<QString> opened;
    const char* log;
  };
  // The last case saves near misses: an unfinished part file, a copy mark that is not a number, a
  // prefix before the name, and a copy mark after the extension. None of them may pass for the
  // package.
  const std::vector<Case> cases = {
      {"planted or older file, unchanged", {pkg}, {}, std::nullopt, "before the download started"},
      {"the download appears", {}, {pkg}, pkg, "it appeared in the Downloads folder after"},
      {"older file kept, fresh copy beside it", {pkg}, {firefoxCopy}, firefoxCopy, "it appeared"},
      {"older copies kept, a later copy",
       {pkg, "obs-mac-virtualcam-v1.3.0 (1).pkg"},
       {chromiumCopy},
       chromiumCopy,
       "it appeared"},
      {"the file replaced under its name", {pkg}, {pkg}, pkg, "it changed after the download started"},
      {"other names are not the package",
       {},
       {pkg + ".part", "obs-mac-virtualcam-v1.3.0(x).pkg", "other-" + pkg, pkg + "(1)"},
       std::nullopt,
       "no such file"},
  };
  test::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir downloads;
    const auto write = [&](const QString& name) {
      // As a browser does: into a part file, renamed to the name when complete.
      QFile part(downloads.filePath(name + ".crdownload"));
      ASSERT_TRUE(part.open(QIODevice::WriteOnly));
      part.write("pkg");
      part.close();
      // QFile::rename() does not overwrite an existing file, so the old one must go first. The
      // replaced name then belongs to a newly written file, which the snapshot must recognize as
      // changed.
      QFile::remove(downloads.filePath(name));
      ASSERT_TRUE(QFile::rename(part.fileName(), downloads.filePath(name)));
    };
    for (const QString& name : c.before) write(name);
    // Must stay between the two loops: it fixes what was there before the download, and files
    // written after it are the candidates.
    const DownloadsSnapshot snapshot = DownloadsSnapshot::take(downloads.path(), pkg);
    for (const QString& name : c.saved) write(name);
    // Drops lines logged so far, so that the single line expected below comes from the lookup
    // itself.
    log.clear();
    const std::optional<QString> opened = downloadedPackagePath(downloads.path(), pkg, snapshot);
    EXPECT_EQ(opened, c.opened ? std::optional(QDir(downloads.path()).canonicalPath() + "/" + *c.opened)
                               : std::nullopt);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains(QLatin1String(c.log))) << log.lines()[0].toStdString();
  }
}

}  // namespace
}  // namespace fw
