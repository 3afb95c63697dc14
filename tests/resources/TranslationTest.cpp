// The window, its alerts and its state line in the user's language: German from the catalogs
// under a German locale, English where a catalog is missing, and catalogs that keep up with the
// texts of the code.
#include "app/core/CameraStateLine.h"
#include "app/core/Launch.h"
#include "app/core/MainWindow.h"
#include "app/help/HelpWindow.h"
#include "app/menus/MainMenu.h"
#include "installer/InstallPrompts.h"
#include "installer/Localized.h"
#include "source/ServerDescriptionValueTransformer.h"
#include "tests/support/TestSupport.h"
#include "view/SimpleImageView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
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
};

// What the window, its menus, its state line and the first install prompt show.
Shown showWindow() {
  Shown s;
  MainWindow window;
  window.buildToolbar();
  const MainMenu menu = installMainMenu(&window, {});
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

}  // namespace
}  // namespace fw
