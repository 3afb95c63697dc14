// The window, its alerts and its state line in the user's language: German from the catalogs
// under a German locale, English where a catalog is missing, and catalogs that keep up with the
// texts of the code.
#include "app/camera/FileSentences.h"
#include "app/core/CameraStateLine.h"
#include "app/core/Launch.h"
#include "app/core/MainWindow.h"
#include "app/help/HelpWindow.h"
#include "app/menus/MainMenu.h"
#include "app/sources/SourceChoices.h"
#include "installer/InstallPrompts.h"
#include "installer/Localized.h"
#include "sources/SourceSentences.h"
#include "source/ServerDescriptionValueTransformer.h"
#include "tests/support/TestSupport.h"
#include "view/SimpleImageView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace fw {
namespace {

using namespace std::chrono_literals;

// The whole suite runs as a user with a German locale would start it: the variable is set
// before the application object reads the locale.
const bool kGermanLocale = [] {
  qputenv("LANG", "de_DE.UTF-8");
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) qunsetenv(name);
  return true;
}();

const QString kBuildCatalogs = QStringLiteral(FRAMEWELL_BUILD_DATADIR "/translations");

// Answers the first alert of the install prompts by closing it, keeping what it showed.
class FirstAlertHost : public InstallerHost {
 public:
  std::optional<Alert> shown;
  Expected<DiscoveryResult> findMostRecentRelease() override { return DiscoveryResult{}; }
  std::optional<QString> releasePageAddress() override {
    return QStringLiteral("https://example.org/releases");
  }
  long runModal(const Alert& alert) override {
    if (!shown) shown = alert;
    return kAlertSecondButtonReturn;
  }
  void openURL(const QUrl&) override {}
  void pause(std::chrono::microseconds) override {}
  void activateApplication() override {}
  void terminate() override {}
  std::optional<QString> downloadsDirectory() override { return std::nullopt; }
};

struct Shown {
  QStringList menus;  // the menu bar's titles
  QString quit, placeholder, mirror, stateLine, waiting, alert, untitled, glError;
  QStringList alertButtons;
  QStringList sourceEntries;  // the File menu's entries for the other kinds of source
  QString refused, dropped;   // sentences of the sources, one with a sentence inside
  QString oddName;            // a sentence with a file name that reads like one
  QString notWritten;         // why the camera's settings were not saved
};

// What the window, its menus, its state line and the first install prompt show.
Shown showWindow() {
  Shown s;
  MainWindow window;
  window.buildToolbar();
  const MainMenu menu = installMainMenu(&window, {});
  test::TempDir dir;
  Preferences preferences(dir.filePath("preferences.ini"));
  SourceChoices choices(preferences);
  const SourceChoices::MenuEntries entries =
      choices.installMenuEntries(qobject_cast<QMenu*>(menu.installPlugin->parent()), &window);
  for (QAction* a : {entries.openVideoFile, entries.shareScreen, entries.stopSharing})
    s.sourceEntries << a->text();
  s.refused = translatedSourceSentence(QString::fromStdString(
      fillSentence(kScreenCastRefusedCall, {"SelectSources", "org.freedesktop.DBus.Error.AccessDenied"})));
  s.dropped = translatedSourceSentence(
      QString::fromStdString(fillSentence(kPicturesDropped, {fillSentence(kPictureLacksPlane, {"NV12"})})));
  s.oddName =
      translatedSourceSentence(QString::fromStdString(fillSentence(kFileHasNoVideo, {"unknown error"})));
  s.notWritten = translatedFileSentence(
      QString::fromUtf8(kCannotWriteFile).arg("/home/u/.config/framewell/camera.conf", "Permission denied"));
  for (QAction* a : menu.menuBar->actions()) s.menus << a->text();
  s.quit = menu.quit->text();
  s.placeholder = window.availableServersMenu()->placeholderText();
  s.mirror = window.mirrorEnable()->text();
  CameraStateLine line(window);
  s.stateLine = line.text();
  s.waiting = cameraStateText(true, std::nullopt).full;
  FirstAlertHost host;
  downloadOBSVirtualCamera(host);
  if (host.shown) {
    s.alert = host.shown->messageText;
    s.alertButtons = host.shown->buttons;
  }
  s.untitled = ServerDescriptionValueTransformer::displayName({});
  s.glError = statusText(QString::fromStdString(SimpleImageView::openGLError().message), 0, 0, 0);
  return s;
}

TEST(Translations, GermanLocaleShowsTheWindowInGerman) {
  ASSERT_EQ(QLocale().language(), QLocale::German);
  ASSERT_TRUE(installTranslations(kBuildCatalogs));
  const Shown s = showWindow();
  EXPECT_EQ(s.menus, QStringList({"&Datei", "&Ansicht", "&Fenster", "&Hilfe"}));
  EXPECT_EQ(s.quit, "&Beenden");
  EXPECT_EQ(s.placeholder, "Keine Quelle");
  EXPECT_EQ(s.mirror, "Spiegeln");
  EXPECT_TRUE(s.stateLine.startsWith("Kamera: ")) << s.stateLine.toStdString();
  EXPECT_EQ(s.waiting, "Kamera: an, wartet auf eine Quelle");
  EXPECT_EQ(s.alert, "Framewell braucht sein Plug-in für die virtuelle Kamera");
  EXPECT_EQ(s.alertButtons, QStringList({"Zur Download-Seite", "Abbrechen"}));
  EXPECT_EQ(s.untitled, "Unbenannter Server");
  EXPECT_EQ(s.glError, "OpenGL-Fehler");
  EXPECT_EQ(s.sourceEntries,
            QStringList({"Videodatei öffnen…", "Bildschirm oder Fenster teilen…", "Teilen beenden"}));
  EXPECT_EQ(s.refused,
            "Das Portal für die Bildschirmfreigabe hat SelectSources abgelehnt: "
            "org.freedesktop.DBus.Error.AccessDenied.");
  EXPECT_EQ(s.dropped, "einem NV12-Bild fehlt eine Ebene; solche Bilder werden verworfen");
  EXPECT_EQ(s.oddName, "„unknown error“ enthält kein Video");
  EXPECT_EQ(s.notWritten,
            "/home/u/.config/framewell/camera.conf kann nicht geschrieben werden: Permission denied");
  // What no source says stays as it is.
  EXPECT_EQ(translatedSourceSentence("the %1 x 2 frame"), "the %1 x 2 frame");
  // Placeholders that are not words stay as they are.
  EXPECT_EQ(statusText(std::nullopt, 0, 0, 0), "--");
  EXPECT_EQ(statusText(std::nullopt, 1280, 720, 30), "1280 x 720 : 30 FPS");
  EXPECT_TRUE(HelpWindowTextFieild::defaultWelcomePath().endsWith("/Welcome_de.html"))
      << HelpWindowTextFieild::defaultWelcomePath().toStdString();
}

TEST(Translations, LanguageWithoutCatalogsFallsBackToEnglish) {
  // An installation that has only the English string table, as for a language nobody has
  // translated yet.
  test::TempDir dir;
  ASSERT_TRUE(QFile::copy(kBuildCatalogs + "/framewell.qm", dir.filePath("framewell.qm")));
  ASSERT_TRUE(installTranslations(dir.path()));
  const Shown s = showWindow();
  EXPECT_EQ(s.menus, QStringList({"&File", "&View", "&Window", "&Help"}));
  EXPECT_EQ(s.quit, "&Quit");
  EXPECT_EQ(s.placeholder, "No Source");
  EXPECT_EQ(s.mirror, "Mirror");
  EXPECT_TRUE(s.stateLine.startsWith("Camera: ")) << s.stateLine.toStdString();
  EXPECT_EQ(s.waiting, "Camera: on, waiting for a source");
  EXPECT_EQ(s.alert, "Framewell needs its virtual camera plug-in");
  EXPECT_EQ(s.alertButtons, QStringList({"Go to Downloads Page", "Cancel"}));
  EXPECT_EQ(s.untitled, "Untitled Server");
  EXPECT_EQ(s.sourceEntries, QStringList({"Open Video File…", "Share Screen or Window…", "Stop Sharing"}));
  EXPECT_EQ(s.refused,
            "The screen-sharing portal refused SelectSources: org.freedesktop.DBus.Error.AccessDenied.");
  EXPECT_EQ(s.dropped, "a NV12 picture lacks a plane; such pictures are dropped");
  // A language without a help page of its own reads the English one.
  QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
  EXPECT_TRUE(HelpWindowTextFieild::defaultWelcomePath().endsWith("/Welcome.html"))
      << HelpWindowTextFieild::defaultWelcomePath().toStdString();
}

// The messages of a catalog: context and source (or id) to translation, unfinished ones empty.
QHash<QString, QString> readCatalog(const QString& path) {
  QHash<QString, QString> messages;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QXmlStreamReader xml(&file);
  QString context, id, source, translation;
  bool finished = false;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      if (xml.name() == u"message") {
        id = xml.attributes().value("id").toString();
        source.clear();
        translation.clear();
      } else if (xml.name() == u"name") {
        context = xml.readElementText();
      } else if (xml.name() == u"source") {
        source = xml.readElementText();
      } else if (xml.name() == u"translation") {
        // "unfinished", "vanished" and "obsolete" are all not a translation to ship.
        finished = !xml.attributes().hasAttribute("type");
        translation = xml.readElementText();
      }
    } else if (token == QXmlStreamReader::EndElement && xml.name() == u"message") {
      messages.insert(id.isEmpty() ? context + "\n" + source : id, finished ? translation : QString());
    }
  }
  EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
  return messages;
}

TEST(Translations, EveryTextHasAFinishedGermanAndFrenchTranslation) {
  const QString lupdate = QStringLiteral(FRAMEWELL_LUPDATE);
  if (!QFile::exists(lupdate)) GTEST_SKIP() << "lupdate is not installed (qt6-l10n-tools)";
  // The texts the code has now, as lupdate reads them.
  test::TempDir dir;
  const QString extracted = dir.filePath("extracted.ts");
  QStringList args{"-silent",     "-locations", "none", "-no-obsolete",
                   "-extensions", "cpp,h",      "-I",   FRAMEWELL_SOURCE_DIR};
  for (const QString& folder : QStringLiteral(FRAMEWELL_TRANSLATED_DIRS).split(','))
    args << QStringLiteral(FRAMEWELL_SOURCE_DIR "/") + folder;
  args << "-ts" << extracted;
  test::ChildProcess run(lupdate, args);
  ASSERT_EQ(run.wait(60s), 0) << run.standardError().toStdString();
  const QHash<QString, QString> texts = readCatalog(extracted);
  ASSERT_GT(texts.size(), 20) << "lupdate found only " << texts.size() << " texts";
  // The alerts' keys, from the English string table.
  const QHash<QString, QString> keys =
      readCatalog(QStringLiteral(FRAMEWELL_SOURCE_DIR "/installer/translations/framewell.ts"));

  for (const char* language : {"de", "fr"}) {
    const QHash<QString, QString> window = readCatalog(
        QStringLiteral(FRAMEWELL_SOURCE_DIR "/resources/translations/framewell-window_%1.ts").arg(language));
    for (auto it = texts.begin(); it != texts.end(); ++it)
      EXPECT_FALSE(window.value(it.key()).isEmpty())
          << language << ": no finished translation of \"" << it.key().section('\n', 1).toStdString()
          << "\" (context " << it.key().section('\n', 0, 0).toStdString()
          << "); cmake --build build --target framewell_update_translations adds it to the catalog";
    const QHash<QString, QString> table = readCatalog(
        QStringLiteral(FRAMEWELL_SOURCE_DIR "/installer/translations/framewell_%1.ts").arg(language));
    for (auto it = keys.begin(); it != keys.end(); ++it)
      EXPECT_FALSE(table.value(it.key()).isEmpty())
          << language << ": no finished translation of the key " << it.key().toStdString();
  }
}

// The end of the string literal (one or several side by side) at `at`, past spaces; -1 when
// there is none.
qsizetype endOfLiteral(const QString& text, qsizetype at) {
  qsizetype end = -1;
  while (true) {
    while (at < text.size() && text[at].isSpace()) ++at;
    if (at >= text.size() || text[at] != u'"') return end;
    for (++at; at < text.size() && text[at] != u'"'; ++at)
      if (text[at] == u'\\') ++at;
    end = ++at;
  }
}

// lupdate reads a text only where it is written as a literal at the call, and only in the
// folders it is given: a helper that passes a variable on, or a folder missing from the list,
// leaves texts out of the catalogs without any warning. Every call of the translation functions
// in the code must therefore be one lupdate reads, in a folder it reads. Looking a text up by a
// variable is fine for a context whose texts are all marked with QT_TRANSLATE_NOOP.
TEST(Translations, EveryTranslatedTextIsOneLupdateReads) {
  const QDir root(QStringLiteral(FRAMEWELL_SOURCE_DIR));
  const QStringList read = QStringLiteral(FRAMEWELL_TRANSLATED_DIRS).split(',');
  static const QRegularExpression call(
      QStringLiteral(R"(\b(?:(tr)|(?:QCoreApplication|QApplication|qApp->)(?:::)?(translate)|(QT_TR_NOOP)|)"
                     R"((QT_TRANSLATE_NOOP))\s*\()"));
  struct Call {
    QString where, context;
    bool contextIsLiteral = false, textIsLiteral = false;
    bool marks = false;  // QT_TRANSLATE_NOOP
  };
  QList<Call> calls;
  QDirIterator files(root.path(), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString relative = root.relativeFilePath(files.next());
    const QString top = relative.section('/', 0, 0);
    if (top == "tests" || top == "bench" || top == "fuzz" || top.startsWith("build") || top.startsWith("."))
      continue;
    QFile file(files.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    for (const QRegularExpressionMatch& m : call.globalMatch(text)) {
      const qsizetype lineStart = text.lastIndexOf(u'\n', m.capturedStart()) + 1;
      if (text.mid(lineStart, m.capturedStart() - lineStart).contains(QLatin1String("//"))) continue;
      Call c;
      c.where = relative + ':' + QString::number(text.left(m.capturedStart()).count(u'\n') + 1);
      qsizetype at = m.capturedEnd();
      if (!m.captured(2).isEmpty() || !m.captured(4).isEmpty()) {  // a context first
        const qsizetype end = endOfLiteral(text, at);
        c.contextIsLiteral = end >= 0;
        if (end >= 0) c.context = text.mid(at, end - at).trimmed();
        at = c.contextIsLiteral ? text.indexOf(u',', end) + 1 : 0;
      } else {
        c.contextIsLiteral = true;
      }
      c.textIsLiteral = at > 0 && endOfLiteral(text, at) >= 0;
      c.marks = !m.captured(4).isEmpty();
      calls << c;
      const bool inRead = std::any_of(
          read.begin(), read.end(), [&](const QString& folder) { return relative.startsWith(folder + '/'); });
      EXPECT_TRUE(inRead) << c.where.toStdString()
                          << ": a translated text in a folder missing from FRAMEWELL_TRANSLATED_DIRS";
    }
  }
  ASSERT_GT(calls.size(), 20) << "found only " << calls.size() << " translation calls";
  QSet<QString> marked;
  for (const Call& c : calls)
    if (c.marks && c.contextIsLiteral) marked.insert(c.context);
  for (const Call& c : calls) {
    EXPECT_TRUE(c.contextIsLiteral) << c.where.toStdString()
                                    << ": the context is not a literal lupdate reads";
    EXPECT_TRUE(c.textIsLiteral || (!c.marks && marked.contains(c.context)))
        << c.where.toStdString()
        << ": the text is not a literal lupdate reads (write it at the call, as XText::tr(\"...\"), "
           "or mark it with QT_TRANSLATE_NOOP where it is made)";
  }
}

}  // namespace
}  // namespace fw
