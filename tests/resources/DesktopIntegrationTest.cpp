// The files that make Framewell a desktop application (launcher entry, software-centre
// description, icons) and its installation into a prefix.
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <signal.h>

#include <gtest/gtest.h>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace fw {
namespace {

using namespace std::chrono_literals;

const QString kAppId = QStringLiteral("org.framewell.Framewell");

QString sourcePath(const QString& relative) {
  return QDir(QStringLiteral(FRAMEWELL_SOURCE_DIR)).filePath(relative);
}

struct Result {
  std::optional<int> exitCode;
  QString output;  // standard output and error
};

Result run(const QString& program, const QStringList& args, std::chrono::milliseconds timeout = 60s) {
  test::ChildProcess child(program, args);
  Result r;
  r.exitCode = child.wait(timeout);
  r.output = child.standardOutput() + child.standardError();
  return r;
}

QString readText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// The value of `key` in the [Desktop Entry] group of a desktop file.
QString desktopEntryValue(const QString& text, const QString& key) {
  const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(key)),
                                QRegularExpression::MultilineOption);
  return line.match(text).captured(1);
}

TEST(DesktopFiles, DesktopEntryPassesTheValidatorAndNamesTheApplication) {
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  const QString entry = sourcePath("resources/desktop/" + kAppId + ".desktop");
  const Result r = run(validator, {entry});
  EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
  EXPECT_TRUE(r.output.trimmed().isEmpty()) << r.output.toStdString();

  const QString text = readText(entry);
  EXPECT_EQ(desktopEntryValue(text, "Type"), "Application");
  // "Open With Framewell" hands over one file.
  EXPECT_EQ(desktopEntryValue(text, "Exec"), "framewell %f");
  EXPECT_TRUE(desktopEntryValue(text, "MimeType").contains("video/mp4;"));
  EXPECT_EQ(desktopEntryValue(text, "Icon"), kAppId);
  EXPECT_EQ(desktopEntryValue(text, "Name"), "Framewell");
  // X11 docks match windows to the entry by the class Qt gives them: the application name.
  EXPECT_EQ(desktopEntryValue(text, "StartupWMClass"), "Framewell");
}

TEST(DesktopFiles, MetainfoPassesTheValidatorAndMatchesTheBuild) {
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
  if (validator.isEmpty()) GTEST_SKIP() << "appstreamcli is not installed (appstream)";
  const QString metainfo = QStringLiteral(FRAMEWELL_METAINFO_FILE);
  ASSERT_TRUE(QFileInfo::exists(metainfo));
  const Result r = run(validator, {"validate", "--no-net", "--no-color", metainfo});
  EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();

  // What the validator cannot know: the ids match the desktop file, the release is this version.
  QFile file(metainfo);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  QString id, launchable, release;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"id") id = xml.readElementText();
    if (xml.name() == u"launchable") launchable = xml.readElementText();
    if (xml.name() == u"release") release = xml.attributes().value("version").toString();
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(id, kAppId);
  EXPECT_EQ(launchable, kAppId + ".desktop");
  QSettings info(QStringLiteral(FRAMEWELL_BUILD_DATADIR "/Info.ini"), QSettings::IniFormat);
  EXPECT_EQ(release, info.value("Info/CFBundleVersion").toString());
  EXPECT_FALSE(release.isEmpty());
}

TEST(DesktopFiles, IconsAreAScalableDrawingAnd48PixelPicture) {
  const QString svg = readText(sourcePath("resources/desktop/icons/" + kAppId + ".svg"));
  QXmlStreamReader xml(svg);
  ASSERT_TRUE(xml.readNextStartElement());
  EXPECT_EQ(xml.name(), u"svg");
  while (!xml.atEnd()) xml.readNext();
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();

  const QImage png(sourcePath("resources/desktop/icons/" + kAppId + ".png"), "PNG");
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.size(), QSize(48, 48));
  EXPECT_TRUE(png.hasAlphaChannel());
}

// Installs the build into a staging folder (DESTDIR) under a prefix of its own, so that no
// install rule, whatever it does with absolute paths, can reach the machine's own folders.
class DesktopInstall : public ::testing::Test {
 protected:
  static constexpr const char* kPrefix = "/opt/framewell-install-test";

  void SetUp() override {
    const QString cmake = QStringLiteral(FRAMEWELL_CMAKE_COMMAND);
    test::ChildProcess install(cmake, {"--install", FRAMEWELL_BUILD_DIR, "--prefix", kPrefix},
                               {"DESTDIR=" + stage.path()});
    const std::optional<int> code = install.wait(60s);
    ASSERT_EQ(code, 0) << (install.standardOutput() + install.standardError()).toStdString();
    installLog = install.standardOutput();
  }

  // Where a file installed at `relative` (to the prefix) is in the staging folder.
  QString installed(const QString& relative) const {
    return stage.path() + QStringLiteral("%1/%2").arg(kPrefix, relative);
  }

  test::IsolatedEnvironment env;
  test::TempDir stage;
  QString installLog;
};

TEST_F(DesktopInstall, PutsEveryFileInItsPlace) {
  const QString data = QStringLiteral(FRAMEWELL_INSTALL_DATADIR);
  const QString bundle = QStringLiteral(FRAMEWELL_INSTALL_LIBDIR "/framewell/framewell-camera.plugin");
  QStringList expected = {
      data + "/applications/" + kAppId + ".desktop",
      data + "/metainfo/" + kAppId + ".metainfo.xml",
      data + "/icons/hicolor/scalable/apps/" + kAppId + ".svg",
      data + "/icons/hicolor/48x48/apps/" + kAppId + ".png",
      data + "/framewell/Info.ini",
      data + "/framewell/Welcome.html",
      bundle + "/manifest.ini",
  };
  for (const QFileInfo& doc : QDir(sourcePath("docs")).entryInfoList({"*.md"}, QDir::Files)) {
    expected << QStringLiteral(FRAMEWELL_INSTALL_DOCDIR "/") + doc.fileName();
  }
  // Whatever programs the build made are installed with it: the application in bin/, the camera
  // in its bundle.
  if (QFileInfo::exists(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell"))) {
    expected << QStringLiteral(FRAMEWELL_INSTALL_BINDIR "/framewell");
    EXPECT_TRUE(QFileInfo(installed(FRAMEWELL_INSTALL_BINDIR "/framewell")).isExecutable());
  }
  if (QFileInfo::exists(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell-camera"))) {
    expected << bundle + "/framewell-camera";
    EXPECT_TRUE(QFileInfo(installed(bundle + "/framewell-camera")).isExecutable());
  }
  for (const char* page : {"framewell", "framewell-camera", "framewell-publish", "framewell-probe"})
    expected << QStringLiteral(FRAMEWELL_INSTALL_MANDIR "/man1/%1.1").arg(page);
  for (const QString& file : expected) {
    EXPECT_TRUE(QFileInfo(installed(file)).isFile()) << file.toStdString();
  }
  // man finds the pages in the prefix's manual folder, as `man framewell-camera` would.
  if (const QString man = QStandardPaths::findExecutable("man"); !man.isEmpty()) {
    const Result found = run(man, {"-M", installed(FRAMEWELL_INSTALL_MANDIR), "-w", "framewell-camera"});
    EXPECT_EQ(found.exitCode, 0) << found.output.toStdString();
    EXPECT_EQ(found.output.trimmed(), installed(FRAMEWELL_INSTALL_MANDIR "/man1/framewell-camera.1"));
  }
  // Installed copies are the checked-in ones.
  EXPECT_EQ(readText(installed(data + "/applications/" + kAppId + ".desktop")),
            readText(sourcePath("resources/desktop/" + kAppId + ".desktop")));
  EXPECT_EQ(readText(installed(data + "/framewell/Welcome.html")),
            readText(sourcePath("resources/share/Welcome.html")));

  // The installed information table names the plug-in bundle under the prefix (not the
  // staging folder, which is gone once a package is made of it).
  QSettings info(installed(data + "/framewell/Info.ini"), QSettings::IniFormat);
  EXPECT_EQ(info.value("Info/PluginBundlePath").toString(), QStringLiteral("%1/%2").arg(kPrefix, bundle));
  EXPECT_FALSE(info.value("Info/CFBundleVersion").toString().isEmpty());

  // The software centre's view of the installed tree: metainfo, launcher entry and icon together.
  if (const QString appstream = QStandardPaths::findExecutable("appstreamcli"); !appstream.isEmpty()) {
    const Result tree = run(appstream, {"validate-tree", "--no-net", "--no-color", installed(".")});
    EXPECT_EQ(tree.exitCode, 0) << tree.output.toStdString();
  }
}

TEST_F(DesktopInstall, InstalledApplicationStartsFromItsPrefix) {
  const QString app = installed(FRAMEWELL_INSTALL_BINDIR "/framewell");
  if (!QFileInfo::exists(app)) GTEST_SKIP() << "the application is not part of this build";
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no display; run the suite under xvfb-run";

  // The staging folder stands in for the prefix: its table names the staged bundle, and the
  // release page cannot be reached, so that a failed bundle check could never wait on the network.
  const QString table = installed(FRAMEWELL_INSTALL_DATADIR "/framewell/Info.ini");
  QString text = readText(table);
  const QString bundle = QStringLiteral(FRAMEWELL_INSTALL_LIBDIR "/framewell/framewell-camera.plugin");
  text.replace(QStringLiteral("%1/%2").arg(kPrefix, bundle), installed(bundle));
  text.replace(QRegularExpression("OBSDownloadURL=.*"), "OBSDownloadURL=\"http://127.0.0.1:9/releases\"");
  QFile out(table);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
  out.write(text.toUtf8());
  out.close();
  const QString version = QSettings(table, QSettings::IniFormat).value("Info/CFBundleVersion").toString();

  // No FRAMEWELL_INFO_FILE: the application finds its table beside itself, in the prefix.
  test::ChildProcess framewell(app, {}, {"FRAMEWELL_INFO_FILE="});
  const QString conf = QDir(env.configDir()).filePath("Framewell.conf");
  // The first run of this version stores it and opens the help window.
  const bool stored = test::waitUntil(
      [&] { return readText(conf).contains("FramewellFirstRunVers=" + version) || !framewell.running(); },
      20s);
  EXPECT_TRUE(stored);
  ASSERT_TRUE(framewell.running()) << framewell.standardError().toStdString();
  if (const QString xwininfo = QStandardPaths::findExecutable("xwininfo"); !xwininfo.isEmpty()) {
    const bool helpShown = test::waitUntil(
        [&] {
          return run(xwininfo, {"-root", "-tree"}, 10s).output.contains("\"Framewell Help\"");
        },
        10s);
    EXPECT_TRUE(helpShown);
  }
  framewell.signal(SIGTERM);
  EXPECT_EQ(framewell.wait(20s), 0);

  const QString log = framewell.standardError();
  EXPECT_FALSE(log.contains("cannot read the welcome text")) << log.toStdString();
  EXPECT_FALSE(log.contains("plug-in is not installed")) << log.toStdString();
  EXPECT_TRUE(readText(conf).contains("FramewellFirstRunVers=" + version));
}

TEST_F(DesktopInstall, CommandsAndTheCameraUnitPointIntoThePrefixOfTheInstall) {
  // The prefix is given at install time, not at configure time: nothing may land outside it.
  EXPECT_FALSE(installLog.contains(stage.path() + "/usr/local")) << installLog.toStdString();

  const QString bin = QStringLiteral(FRAMEWELL_INSTALL_BINDIR);
  if (QFileInfo::exists(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell-camera"))) {
    // bin/framewell-camera leads to the program in the bundle of this prefix.
    const QFileInfo link(installed(bin + "/framewell-camera"));
    ASSERT_TRUE(link.isSymLink()) << link.filePath().toStdString();
    const QFileInfo target(link.absoluteDir().filePath(link.symLinkTarget()));
    EXPECT_EQ(
        target.canonicalFilePath(),
        QFileInfo(installed(FRAMEWELL_INSTALL_LIBDIR "/framewell/framewell-camera.plugin/framewell-camera"))
            .canonicalFilePath());
    EXPECT_TRUE(target.isExecutable());
  }
  const QString unit = readText(installed("share/systemd/user/framewell-camera.service"));
  EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=%1/%2/framewell-camera\n").arg(kPrefix, bin)))
      << unit.toStdString();

  // The help window tells the user to try a test pattern with framewell-publish.
  if (QFileInfo::exists(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell-publish"))) {
    EXPECT_TRUE(QFileInfo(installed(bin + "/framewell-publish")).isExecutable());
  }
}

}  // namespace
}  // namespace fw
