#include "app/core/SimpleClientAppDelegate.h"

#include "app/core/Launch.h"
#include "app/core/MainWindow.h"
#include "app/help/HelpWindow.h"
#include "installer/InstallPrompts.h"
#include "installer/QtInstallerHost.h"
#include "output/server/VirtCamServer.h"
#include "output/stage/OutputStage.h"
#include "platform/foundation/Info.h"
#include "platform/foundation/Preferences.h"
#include "platform/foundation/SystemLog.h"
#include "view/SimpleImageView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

namespace fw {

void SimpleClientAppDelegate::initialize() {
  registerApplicationDefaults(Preferences::standard(), Info::main().bundleVersion());
}

SimpleClientAppDelegate::SimpleClientAppDelegate(SimpleImageView& view, MainWindow& window,
                                                 Dependencies dependencies, QObject* parent)
    : QObject(parent),
      view_(view),
      window_(window),
      availableServersController_(Preferences::standard()),
      intake_(*this),
      clientFactory_(std::move(dependencies.makeFrameClient)),
      openURL_(dependencies.openURL ? std::move(dependencies.openURL) : URLOpener(fw::openURL)),
      outputStage_(
          std::make_unique<OutputStage>(OutputStageDependencies{.road = outputRoadFromEnvironment()})) {
  if (!clientFactory_) {
    clientFactory_ = [this](const std::optional<ServerDescription>& description,
                            SyphonClient::NewFrameHandler handler) {
      return SyphonClient::create(description, view_.openGLContext(), nullptr, std::move(handler));
    };
  }
  connect(&intake_, &SourceIntake::selectedServerDescriptionsChanged, this,
          &SimpleClientAppDelegate::selectedServerDescriptionsChanged);
  connect(&intake_, &SourceIntake::frameWidthChanged, this, &SimpleClientAppDelegate::frameWidthChanged);
  connect(&intake_, &SourceIntake::frameHeightChanged, this, &SimpleClientAppDelegate::frameHeightChanged);
  connect(&intake_, &SourceIntake::FPSChanged, this, &SimpleClientAppDelegate::FPSChanged);
  for (auto signal : {&SimpleClientAppDelegate::selectedServerDescriptionsChanged,
                      &SimpleClientAppDelegate::frameWidthChanged,
                      &SimpleClientAppDelegate::frameHeightChanged, &SimpleClientAppDelegate::FPSChanged}) {
    connect(this, signal, this, &SimpleClientAppDelegate::statusChanged);
  }
  connect(&view_, &SimpleImageView::errorChanged, this, &SimpleClientAppDelegate::statusChanged);

  // The interface's bindings: the status box shows the status, the checkbox sends its state,
  // the pop-up lists the servers and makes the selection, zoom comes from the menu and from a
  // double click on the preview.
  QLabel* statusBox = window_.statusBox();
  connect(this, &SimpleClientAppDelegate::statusChanged, statusBox,
          [this, statusBox] { statusBox->setText(status()); });
  statusBox->setText(status());
  connect(window_.mirrorEnable(), &QCheckBox::clicked, this,
          [this](bool checked) { mirrorChanged(checked ? 1 : 0); });
  bindServerMenu(window_.availableServersMenu(), &availableServersController_);
  connect(this, &SimpleClientAppDelegate::statusChanged, &availableServersController_, [this] {
    availableServersController_.setSelectedSourceFormat(frameWidth(), frameHeight(), FPS());
  });
  connect(&view_, &SimpleImageView::doubleClicked, this, &SimpleClientAppDelegate::zoom);

  MainMenuActions actions;
  actions.showHelp = [this] { showHelp(); };
  actions.showCompatibleCameras = [this] { showCompatibleCameras(Info::main(), openURL_); };
  actions.tessalyLearnMore = [this] { tessalyLearnMore(openURL_); };
  actions.downloadOBSVirtualCamera = [this] { downloadOBSVirtualCamera(); };
  actions.zoom = [this] { zoom(); };
  actions.mirrorEnable = window_.mirrorEnable();
  mainMenu_ = installMainMenu(&window_, actions);

  connect(qApp, &QCoreApplication::aboutToQuit, this, &SimpleClientAppDelegate::applicationWillTerminate);
}

SimpleClientAppDelegate::~SimpleClientAppDelegate() {
  outputStage_->DisposeFBO();
  if (hasFrameServer()) stopFrameServer();
  // Invalidates the pixel-transfer session.
  outputStage_.reset();
  // The remaining owned pieces (help window, selection, list controller, frame client) go with
  // the members; the frame client is not stopped here.
}

void SimpleClientAppDelegate::applicationDidFinishLaunching() {
  if (launched_) return;
  launched_ = true;
  // Without its table the application knows neither the plug-in's bundle nor its addresses nor
  // where its resources are; say so, or the install prompts that follow look like the cause.
  if (Info::main().filePath().isEmpty()) {
    const QString location = Info::mainLocation();
    systemLog(QStringLiteral("Framewell: cannot read the information table \"%1\"%2")
                  .arg(location, qEnvironmentVariableIsSet("FRAMEWELL_INFO_FILE")
                                     ? QStringLiteral(" named by FRAMEWELL_INFO_FILE")
                                     : QStringLiteral("; the installation is incomplete")));
  }
  const QString bundlePath = Info::main().pluginBundlePath();
  if (!pluginBundleCanBeOpened(bundlePath)) {
    downloadAndInstallVirtualCamera(false);
    return;
  }

  SyphonServerDirectory& directory = SyphonServerDirectory::sharedDirectory();
  connect(&directory, &SyphonServerDirectory::serversChanged, &availableServersController_,
          [this, &directory] { availableServersController_.setContent(directory.servers()); });
  availableServersController_.setContent(directory.servers());

  connect(&availableServersController_, &ServerListController::selectionChanged, this,
          [this] { setSelectedServerDescriptions(availableServersController_.selectedObjects()); });
  setSelectedServerDescriptions(availableServersController_.selectedObjects());

  window_.setInitialContentSize(QSize(640, 480));
  window_.show();
  window_.raise();
  window_.activateWindow();
  window_.setContentMinSize(QSize(400, 300));

  Preferences& preferences = Preferences::standard();
  const bool mirror = preferences.boolValue(kMirrorKey);
  view_.setMirror(mirror);
  window_.mirrorEnable()->setChecked(mirror);

  if (firstRunCheck(preferences, Info::main().bundleVersion())) showHelp();
}

void SimpleClientAppDelegate::downloadAndInstallVirtualCamera(bool userAsked) {
  if (!userAsked) {
    systemLog(
        QStringLiteral("Framewell: the camera plug-in is not installed (no readable manifest.ini in \"%1\")")
            .arg(Info::main().pluginBundlePath()));
  }
  QtInstallerHost host([] { QCoreApplication::quit(); }, openURL_, &window_);
  const InstallPromptsOutcome outcome = fw::downloadAndInstallVirtualCamera(userAsked, host);
  // Without the plug-in there is nothing to run: never stay behind without a window.
  if (!userAsked && outcome != InstallPromptsOutcome::Terminated) QCoreApplication::quit();
}

void SimpleClientAppDelegate::downloadOBSVirtualCamera() { downloadAndInstallVirtualCamera(true); }

void SimpleClientAppDelegate::applicationWillTerminate() {
  if (hasFrameServer()) stopFrameServer();
  intake_.stopClient();
}

const std::optional<ServerDescriptionList>& SimpleClientAppDelegate::selectedServerDescriptions() const {
  return intake_.selectedServerDescriptions();
}

void SimpleClientAppDelegate::setSelectedServerDescriptions(std::optional<ServerDescriptionList> selection) {
  intake_.setSelectedServerDescriptions(std::move(selection));
}

QVariant SimpleClientAppDelegate::selectedServerDescriptionsValue() const {
  const auto& selection = intake_.selectedServerDescriptions();
  return selection ? QVariant::fromValue(*selection) : QVariant();
}

quint64 SimpleClientAppDelegate::frameWidth() const { return intake_.frameWidth(); }
void SimpleClientAppDelegate::setFrameWidth(quint64 width) { intake_.setFrameWidth(width); }
quint64 SimpleClientAppDelegate::frameHeight() const { return intake_.frameHeight(); }
void SimpleClientAppDelegate::setFrameHeight(quint64 height) { intake_.setFrameHeight(height); }
quint64 SimpleClientAppDelegate::FPS() const { return intake_.FPS(); }
void SimpleClientAppDelegate::setFPS(quint64 fps) { intake_.setFPS(fps); }

std::optional<QString> SimpleClientAppDelegate::viewErrorText() const {
  const std::optional<ViewError>& error = view_.error();
  if (!error) return std::nullopt;
  return error->localizedDescription;
}

QString SimpleClientAppDelegate::status() const {
  return statusText(viewErrorText(), intake_.frameWidth(), intake_.frameHeight(), intake_.FPS());
}

void SimpleClientAppDelegate::mirrorChanged(int value) {
  const bool mirror = value != 0;
  view_.setMirror(mirror);
  Preferences::standard().setValue(kMirrorKey, mirror);
}

void SimpleClientAppDelegate::showHelp() {
  shareApplicationShortcuts(mainMenu_, &fw::showHelp(helpWindowController_, openURL_));
}

sizing::Size SimpleClientAppDelegate::windowContentSizeForCurrentVideo() const {
  return sizing::windowContentSizeForCurrentVideo(frameWidth(), frameHeight());
}

sizing::Rect SimpleClientAppDelegate::frameRectForContentSize(sizing::Size content) const {
  return sizing::frameRectForContentSize(content, window_.windowState());
}

sizing::Rect SimpleClientAppDelegate::windowWillUseStandardFrame(const QWidget* window,
                                                                 const sizing::Rect& defaultFrame) const {
  return sizing::windowWillUseStandardFrame(window == &window_, defaultFrame, frameWidth(), frameHeight(),
                                            window_.windowState());
}

void SimpleClientAppDelegate::resizeWindowForCurrentVideo() {
  window_.setFrame(sizing::resizeWindowForCurrentVideo(frameWidth(), frameHeight(), window_.windowState()));
}

void SimpleClientAppDelegate::zoom() {
  const QRect current = window_.frameGeometry();
  const sizing::Rect standard = windowWillUseStandardFrame(&window_, MainWindow::toYUp(QRectF(current)));
  // Zoom toggles: a window already at its standard frame goes back to where the user had it.
  if (userFrame_ && window_.placedFrame(standard) == current) {
    window_.setFrame(MainWindow::toYUp(QRectF(*userFrame_)));
    userFrame_.reset();
    return;
  }
  userFrame_ = current;
  window_.setFrame(standard);
}

std::shared_ptr<SyphonClient> SimpleClientAppDelegate::makeFrameClient(
    const std::optional<ServerDescription>& description, SyphonClient::NewFrameHandler handler) {
  return clientFactory_(description, std::move(handler));
}

bool SimpleClientAppDelegate::hasFrameServer() const { return virtCamServer_ != nullptr; }

void SimpleClientAppDelegate::startFrameServer() {
  virtCamServer_ = std::make_unique<VirtCamServer>();
  virtCamServer_->startVirtCamServer();
  emit frameServerChanged();
}

void SimpleClientAppDelegate::stopFrameServer() {
  if (!virtCamServer_) return;
  virtCamServer_->stopVirtCamServer();
  virtCamServer_.reset();
  emit frameServerChanged();
}

void SimpleClientAppDelegate::setViewImage(std::shared_ptr<SyphonImage> image) {
  view_.setImage(std::move(image));
}

void SimpleClientAppDelegate::setViewNeedsDisplay() { view_.setNeedsDisplay(true); }

void SimpleClientAppDelegate::setContentAspectRatio(FrameSize ratio) { window_.setContentAspectRatio(ratio); }

void SimpleClientAppDelegate::outputFrame(const std::shared_ptr<SyphonClient>& client, std::uint32_t width,
                                          std::uint32_t height, FrameSize frameSize) {
  if (!client) return;
  runOutputStep(*outputStage_, view_, virtCamServer_.get(), client->context(), width, height, frameSize);
}

}  // namespace fw
