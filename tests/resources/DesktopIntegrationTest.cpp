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

TEST(desktop_Files, DesktopEntryPassesTheValidatorAndNamesTheApplication) {
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  const QString entry = sourcePath("resources/desktop/" + kAppId + ".desktop");
  const Result r = run(validator, {entry});
  EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
  EXPECT_TRUE(r.output.trimmed().isEmpty()) << r.output.toStdString();

  const QString text = readText(entry);
  EXPECT_EQ(desktopEntryValue(text, "Type"), "Application");
  EXPECT_EQ(desktopEntryValue(text, "Exec"), "framewell");
  EXPECT_EQ(desktopEntryValue(text, "Icon"), kAppId);
  EXPECT_EQ(desktopEntryValue(text, "Name"), "Framewell");
}

TEST(desktop_Files, MetainfoPassesTheValidatorAndMatchesTheBuild) {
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

TEST(desktop_Files, IconsAreAScalableDrawingAnd48PixelPicture) {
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

class desktop_Install : public ::testing::Test {
 protected:
  test::IsolatedEnvironment env;
  test::TempDir prefix;

  QString installed(const QString& relative) const { return QDir(prefix.path()).filePath(relative); }
};

TEST_F(desktop_Install, PutsEveryFileInItsPlace) {
  const Result r = run(QStringLiteral(FRAMEWELL_CMAKE_COMMAND),
                       {"--install", FRAMEWELL_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();

  const QString data = QStringLiteral(FRAMEWELL_INSTALL_DATADIR);
  QStringList expected = {
      data + "/applications/" + kAppId + ".desktop",
      data + "/metainfo/" + kAppId + ".metainfo.xml",
      data + "/icons/hicolor/scalable/apps/" + kAppId + ".svg",
      data + "/icons/hicolor/48x48/apps/" + kAppId + ".png",
      data + "/framewell/Info.ini",
      data + "/framewell/Welcome.html",
  };
  for (const QFileInfo& doc : QDir(sourcePath("docs")).entryInfoList({"*.md"}, QDir::Files)) {
    expected << QStringLiteral(FRAMEWELL_INSTALL_DOCDIR "/") + doc.fileName();
  }
  // Whatever the build made of the application is installed with it.
  if (QFileInfo::exists(QStringLiteral(FRAMEWELL_BIN_DIR "/framewell"))) {
    expected << QStringLiteral(FRAMEWELL_INSTALL_BINDIR "/framewell");
    EXPECT_TRUE(QFileInfo(installed(FRAMEWELL_INSTALL_BINDIR "/framewell")).isExecutable());
  }
  for (const QString& file : expected) {
    EXPECT_TRUE(QFileInfo(installed(file)).isFile()) << file.toStdString();
  }
  // Installed copies are the checked-in ones.
  EXPECT_EQ(readText(installed(data + "/applications/" + kAppId + ".desktop")),
            readText(sourcePath("resources/desktop/" + kAppId + ".desktop")));
  EXPECT_EQ(readText(installed(data + "/framewell/Welcome.html")),
            readText(sourcePath("resources/share/Welcome.html")));

  // The installed information table names the plug-in bundle inside this prefix, and that
  // bundle is there.
  QSettings info(installed(data + "/framewell/Info.ini"), QSettings::IniFormat);
  const QString bundle = info.value("Info/PluginBundlePath").toString();
  EXPECT_EQ(bundle, installed(QStringLiteral(FRAMEWELL_INSTALL_LIBDIR "/framewell/framewell-camera.plugin")));
  EXPECT_TRUE(QFileInfo(QDir(bundle).filePath("manifest.ini")).isReadable());
  EXPECT_FALSE(info.value("Info/CFBundleVersion").toString().isEmpty());
}

}  // namespace
}  // namespace fw
