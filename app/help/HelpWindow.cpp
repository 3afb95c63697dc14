/*
 * Builds the help window around a text browser that loads its page once, in its constructor, from
 * a file chosen by the user's languages. Clicked links come back through followLink, which either
 * scrolls inside the page or hands a resolved address to the opener function stored at
 * construction. The free functions at the end create and show that window, or send one address to
 * an opener supplied by the caller. An empty opener turns opening a link into a no-op.
 */
#include "app/help/HelpWindow.h"

#include "platform/foundation/Info.h"
#include "platform/foundation/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QVBoxLayout>

namespace fw {

namespace {

// The help window's texts, in the "HelpWindowText" context of the translations.
struct HelpWindowText {
  Q_DECLARE_TR_FUNCTIONS(HelpWindowText)
};

const QString kWelcomeResource = QStringLiteral("Welcome.html");

}  // namespace

HelpWindowTextFieild::HelpWindowTextFieild(URLOpener openURL, const QString& welcomePath, QWidget* parent)
    : QTextBrowser(parent), openURL_(std::move(openURL)) {
  setObjectName(QStringLiteral("welcomeText"));
  // With its own navigation off, the browser only emits anchorClicked on a click; otherwise
  // following a link would replace the welcome text in place.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, &HelpWindowTextFieild::followLink);
  loadWelcomeText(welcomePath);
}

QString HelpWindowTextFieild::defaultWelcomePath() {
  QString english = Info::main().resourcePath(kWelcomeResource);
  if (english.isEmpty()) return english;
  for (const QString& language : QLocale().uiLanguages()) {
    // "de-DE" and "de" both read the German page.
    const QString code = language.section('-', 0, 0).toLower();
    // English is the unsuffixed page, so the search ends where English ranks. With the languages
    // fr, en, de and only Welcome_de.html installed, the result is Welcome.html, because English
    // comes before German.
    if (code == QLatin1String("en") || code.isEmpty()) break;
    QString translated = QFileInfo(english).dir().filePath(QStringLiteral("Welcome_%1.html").arg(code));
    if (QFileInfo(translated).isFile()) return translated;
  }
  return english;
}

void HelpWindowTextFieild::loadWelcomeText(const QString& path) {
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
    const QString where =
        path.isEmpty() ? HelpWindowText::tr("the application's resource folder was not found") : path;
    systemLog(QStringLiteral("Framewell: cannot read the welcome text (%1)").arg(where));
    setPlainText(HelpWindowText::tr("The welcome text is missing from this installation (%1).").arg(where));
    // Leaves loaded_ false, so hasWelcomeText() tells this notice apart from the real text.
    return;
  }
  // Relative links and pictures resolve against the file's folder.
  document()->setBaseUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
  setHtml(QString::fromUtf8(file.readAll()));
  loaded_ = true;
}

void HelpWindowTextFieild::followLink(const QUrl& link) {
  // Only a bare fragment such as "#setup" scrolls here. "other.html#setup" has a path, so it is
  // resolved against the welcome file's folder and goes to the opener.
  if (link.isRelative() && !link.hasQuery() && link.path().isEmpty() && link.hasFragment()) {
    scrollToAnchor(link.fragment());
    return;
  }
  if (openURL_) openURL_(document()->baseUrl().resolved(link));
}

HelpWindowController::HelpWindowController(URLOpener openURL)
    : textField_(
          new HelpWindowTextFieild(std::move(openURL), HelpWindowTextFieild::defaultWelcomePath(), this)) {
  setObjectName(QStringLiteral("HelpWindowController"));
  setWindowTitle(HelpWindowText::tr("Framewell Help"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(textField_);
  textField_->document()->setDocumentMargin(14);
  resize(700, 600);
}

HelpWindowController::~HelpWindowController() = default;

void HelpWindowController::showWindow() {
  show();
  raise();
  activateWindow();
}

HelpWindowController& showHelp(std::unique_ptr<HelpWindowController>& helpWindowController,
                               const URLOpener& openURL) {
  // The new window is fully built before the assignment destroys the old one, so pointers and
  // references to the earlier window dangle after this call.
  helpWindowController = std::make_unique<HelpWindowController>(openURL);
  helpWindowController->showWindow();
  return *helpWindowController;
}

void showCompatibleCameras(const Info& info, const URLOpener& openURL) {
  const std::optional<QString> address = info.value(Info::kCompatibleCamerasURLKey);
  if (!address || !openURL) return;
  // An address read from settings: a relative or malformed one cannot be opened and is ignored.
  const QUrl url(address->trimmed(), QUrl::StrictMode);
  // Text without a scheme, such as "cameras/list.html", parses as relative and stops here; an
  // empty value is not valid and stops here too.
  if (!url.isValid() || url.isRelative()) return;
  openURL(url);
}

// The macro must expand to a string literal, since QStringLiteral accepts nothing else.
QUrl learnMoreURL() { return QUrl(QStringLiteral(FRAMEWELL_LEARN_MORE_URL)); }

void tessalyLearnMore(const URLOpener& openURL) {
  if (openURL) openURL(learnMoreURL());
}

}  // namespace fw
