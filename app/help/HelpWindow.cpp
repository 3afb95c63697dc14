#include "app/help/HelpWindow.h"

#include "platform/foundation/Info.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/Desktop.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QVBoxLayout>

namespace fw {

namespace {

QString trHelp(const char* text) { return QCoreApplication::translate("HelpWindow", text); }

const QString kWelcomeResource = QStringLiteral("Welcome.html");

// Addresses read from settings: a relative or malformed one cannot be opened and is ignored.
void openAddress(const QString& address) {
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return;
  openURL(url);
}

}  // namespace

HelpWindowTextFieild::HelpWindowTextFieild(QWidget* parent)
    : HelpWindowTextFieild(Info::main().resourcePath(kWelcomeResource), parent) {}

HelpWindowTextFieild::HelpWindowTextFieild(const QString& welcomePath, QWidget* parent)
    : QTextBrowser(parent) {
  setObjectName(QStringLiteral("welcomeText"));
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, &HelpWindowTextFieild::followLink);
  loadWelcomeText(welcomePath);
}

void HelpWindowTextFieild::loadWelcomeText(const QString& path) {
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
    const QString where = path.isEmpty() ? trHelp("the application's resource folder was not found") : path;
    systemLog(QStringLiteral("Framewell: cannot read the welcome text (%1)").arg(where));
    setPlainText(trHelp("The welcome text is missing from this installation (%1).").arg(where));
    return;
  }
  // Relative links and pictures resolve against the file's folder.
  document()->setBaseUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
  setHtml(QString::fromUtf8(file.readAll()));
  loaded_ = true;
}

void HelpWindowTextFieild::followLink(const QUrl& link) {
  if (link.isRelative() && !link.hasQuery() && link.path().isEmpty() && link.hasFragment()) {
    scrollToAnchor(link.fragment());
    return;
  }
  const QUrl absolute = document()->baseUrl().resolved(link);
  openURL(absolute);
}

HelpWindowController::HelpWindowController() : textField_(new HelpWindowTextFieild(this)) {
  setObjectName(QStringLiteral("HelpWindowController"));
  setWindowTitle(trHelp("Framewell Help"));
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

HelpWindowController& showHelp(std::unique_ptr<HelpWindowController>& helpWindowController) {
  helpWindowController = std::make_unique<HelpWindowController>();
  helpWindowController->showWindow();
  return *helpWindowController;
}

void showCompatibleCameras() { showCompatibleCameras(Info::main()); }

void showCompatibleCameras(const Info& info) {
  const std::optional<QString> address = info.value(Info::kCompatibleCamerasURLKey);
  if (!address) return;
  openAddress(*address);
}

QUrl learnMoreURL() { return QUrl(QStringLiteral(FRAMEWELL_LEARN_MORE_URL)); }

void tessalyLearnMore() { openURL(learnMoreURL()); }

}  // namespace fw
