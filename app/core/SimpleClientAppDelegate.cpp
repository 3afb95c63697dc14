/*
 * Joins the view, the main window, the frame pipeline and the camera's output, and runs the
 * application's start and end. The constructor builds the camera road before the pipeline, which
 * is given a reference to it, then makes the connections. applicationDidFinishLaunching() fills
 * the server list and shows the window; from then on a selection in the list goes to the pipeline.
 * The pipeline's changes come back as signals, are emitted again as the delegate's own and lead to
 * statusChanged, which refreshes the status box. initialize() has to run before any preference is
 * read.
 */
#include "app/core/SimpleClientAppDelegate.h"

#include "app/core/Launch.h"
#include "app/core/MainWindow.h"
#include "app/help/HelpWindow.h"
#include "installer/InstallPrompts.h"
#include "installer/QtInstallerHost.h"
#include "output/server/VirtCamServer.h"
#include "output/stage/CameraRoad.h"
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
  // The current version is registered as the default for the stored one, so a missing entry
  // compares equal in firstRunCheck() and the first-run flag alone decides.
  registerApplicationDefaults(Preferences::standard(), Info::main().bundleVersion());
}

SimpleClientAppDelegate::SimpleClientAppDelegate(SimpleImageView& view, MainWindow& window,
                                                 Dependencies dependencies, QObject* parent)
    : QObject(parent),
      view_(view),
      window_(window),
      availableServersController_(Preferences::standard()),
      openURL_(dependencies.openURL ? std::move(dependencies.openURL) : URLOpener(fw::openURL)),
      preview_(view) {
  OutputStageDependencies stage{.road = outputRoadFromEnvironment()};
  // The callback leaves a flag for viewErrorText() and asks for a refresh, so a failure on the
  // output side shows in the status box although the view itself has no error.
  stage.render = std::make_shared<OutputRender>(builtInShaderSources(), [this] {
    outputRenderFailed_ = true;
    emit statusChanged();
  });
  cameraRoad_ = std::make_unique<CameraRoad>(std::move(stage), [this] { emit frameServerChanged(); });
  // A factory from the caller replaces the real clients; the default ones work in the view's GL
  // context, which the pipeline is given as well.
  FrameClientFactory makeClient = dependencies.makeFrameClient ? std::move(dependencies.makeFrameClient)
                                                               : frameSharingClients(view_.openGLContext());
  pipeline_ = std::make_unique<FramePipeline>(
      FramePipelineParts{.makeSource = frameSharingSources(std::move(makeClient)),
                         .preview = preview_,
                         .camera = *cameraRoad_,
                         .context = view_.openGLContext()});
  FramePipeline* pipeline = pipeline_.get();
  connect(pipeline, &FramePipeline::selectedServerDescriptionsChanged, this,
          &SimpleClientAppDelegate::selectedServerDescriptionsChanged);
  connect(pipeline, &FramePipeline::frameWidthChanged, this, &SimpleClientAppDelegate::frameWidthChanged);
  connect(pipeline, &FramePipeline::frameHeightChanged, this, &SimpleClientAppDelegate::frameHeightChanged);
  connect(pipeline, &FramePipeline::FPSChanged, this, &SimpleClientAppDelegate::FPSChanged);
  // The window follows the video before the frame is shown.
  connect(pipeline, &FramePipeline::frameSizeChanged, this, [this](FrameSize size) {
    // The ratio comes first because the window's delayed correction reads it: with the old one it
    // would pull the window back to the previous video's shape.
    window_.setContentAspectRatio(size);
    resizeWindowForCurrentVideo();
  });
  // The signals must have the same signature to stand in one braced list. A new frame size can
  // change both width and height and so refresh the status more than once.
  for (auto signal : {&SimpleClientAppDelegate::selectedServerDescriptionsChanged,
                      &SimpleClientAppDelegate::frameWidthChanged,
                      &SimpleClientAppDelegate::frameHeightChanged, &SimpleClientAppDelegate::FPSChanged}) {
    connect(this, signal, this, &SimpleClientAppDelegate::statusChanged);
  }
  // An error can come or go while size and rate stay the same, so it needs its own way to
  // statusChanged.
  connect(&view_, &SimpleImageView::errorChanged, this, &SimpleClientAppDelegate::statusChanged);

  // The interface's bindings: the status box shows the status, the checkbox sends its state,
  // the pop-up lists the servers and makes the selection, zoom comes from the menu and from a
  // double click on the preview.
  QLabel* statusBox = window_.statusBox();
  connect(this, &SimpleClientAppDelegate::statusChanged, statusBox,
          [this, statusBox] { statusBox->setText(status()); });
  // Set by hand once, since the connection above acts only on later changes.
  statusBox->setText(status());
  // clicked, unlike toggled, is not emitted by setChecked(), so restoring the checkbox at launch
  // does not store the preference again.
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

  // aboutToQuit comes while the road and the pipeline still exist, so both can be stopped in order
  // before the destructor runs.
  connect(qApp, &QCoreApplication::aboutToQuit, this, &SimpleClientAppDelegate::applicationWillTerminate);
}

// The road's callbacks capture this and emit its signals, so the road is destroyed while the
// delegate is still whole.
SimpleClientAppDelegate::~SimpleClientAppDelegate() {
  // The output target and buffers, the frame server, then the pixel-transfer session; the
  // pipeline touches neither consumer as it goes.
  cameraRoad_.reset();
  // The remaining owned pieces (help window, selection, list controller, frame source) go with
  // the members; the frame source is not stopped here.
}

void SimpleClientAppDelegate::applicationDidFinishLaunching() {
  // A second run would repeat the connections below, and each change of servers or selection would
  // then be handled twice.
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
    // This path returns before the window is shown or the server list is connected; the call quits
    // the application unless the prompts already ended it.
    downloadAndInstallVirtualCamera(false);
    return;
  }

  SyphonServerDirectory& directory = SyphonServerDirectory::sharedDirectory();
  connect(&directory, &SyphonServerDirectory::serversChanged, &availableServersController_,
          [this, &directory] { availableServersController_.setContent(directory.servers()); });
  // serversChanged tells only of later changes, so the servers already present are read once here.
  availableServersController_.setContent(directory.servers());

  connect(&availableServersController_, &ServerListController::selectionChanged, this,
          [this] { setSelectedServerDescriptions(availableServersController_.selectedObjects()); });
  // The list was filled before selectionChanged was connected, so what is selected by now is
  // handed over directly.
  setSelectedServerDescriptions(availableServersController_.selectedObjects());

  // The size is that of the content, and the window adds what surrounds it: with 80 pixels of bars
  // above and below, it becomes 560 high.
  window_.setInitialContentSize(QSize(640, 480));
  window_.show();
  window_.raise();
  window_.activateWindow();
  window_.setContentMinSize(QSize(400, 300));

  Preferences& preferences = Preferences::standard();
  // Reads true when nothing is stored, by the registered default. The pipeline and the checkbox
  // are both set from this one value so that they agree from the start.
  const bool mirror = preferences.boolValue(kMirrorKey);
  pipeline_->setMirror(mirror);
  window_.mirrorEnable()->setChecked(mirror);

  // The check stores its result before it answers true, so the help opens once for a version as
  // long as the preferences can be written.
  if (firstRunCheck(preferences, Info::main().bundleVersion())) showHelp();
}

// userAsked tells the menu's request from the start's own finding. Only the second writes to the
// log and quits afterwards; a user who asked from the menu is not made to quit by this function.
void SimpleClientAppDelegate::downloadAndInstallVirtualCamera(bool userAsked) {
  if (!userAsked) {
    systemLog(
        QStringLiteral("Framewell: the camera plug-in is not installed (no readable manifest.ini in \"%1\")")
            .arg(Info::main().pluginBundlePath()));
  }
  QtInstallerHost host([] { QCoreApplication::quit(); }, openURL_, &window_);
  // The fw:: is needed: inside the class the plain name finds the member with one parameter and
  // hides the free function.
  const InstallPromptsOutcome outcome = fw::downloadAndInstallVirtualCamera(userAsked, host);
  // Without the plug-in there is nothing to run: never stay behind without a window.
  if (!userAsked && outcome != InstallPromptsOutcome::Terminated) QCoreApplication::quit();
}

void SimpleClientAppDelegate::downloadOBSVirtualCamera() { downloadAndInstallVirtualCamera(true); }

void SimpleClientAppDelegate::applicationWillTerminate() {
  // There may be no frame server to stop, for instance when no source was chosen. The source is
  // stopped here because the destructor does not do it.
  if (cameraRoad_->hasFrameServer()) cameraRoad_->stopFrameServer();
  pipeline_->stopSource();
}

const std::optional<ServerDescriptionList>& SimpleClientAppDelegate::selectedServerDescriptions() const {
  return pipeline_->selectedServerDescriptions();
}

void SimpleClientAppDelegate::setSelectedServerDescriptions(std::optional<ServerDescriptionList> selection) {
  // The delegate keeps no copy; the pipeline holds the selection and reports its change through
  // the forwarded signal.
  pipeline_->setSelectedServerDescriptions(std::move(selection));
}

QVariant SimpleClientAppDelegate::selectedServerDescriptionsValue() const {
  const auto& selection = pipeline_->selectedServerDescriptions();
  // No selection becomes an invalid QVariant, which differs from a valid one holding an empty
  // list.
  return selection ? QVariant::fromValue(*selection) : QVariant();
}

quint64 SimpleClientAppDelegate::frameWidth() const { return pipeline_->frameWidth(); }
void SimpleClientAppDelegate::setFrameWidth(quint64 width) { pipeline_->setFrameWidth(width); }
quint64 SimpleClientAppDelegate::frameHeight() const { return pipeline_->frameHeight(); }
void SimpleClientAppDelegate::setFrameHeight(quint64 height) { pipeline_->setFrameHeight(height); }
quint64 SimpleClientAppDelegate::FPS() const { return pipeline_->FPS(); }
void SimpleClientAppDelegate::setFPS(quint64 fps) { pipeline_->setFPS(fps); }

std::optional<QString> SimpleClientAppDelegate::viewErrorText() const {
  // The view's own error goes before a failed output render, which has only the general OpenGL
  // text. Without either, the empty result lets statusText() show the size and rate.
  if (const std::optional<Error>& error = view_.error()) return QString::fromStdString(error->message);
  if (outputRenderFailed_) return QString::fromStdString(SimpleImageView::openGLError().message);
  return std::nullopt;
}

QString SimpleClientAppDelegate::status() const {
  // A 1280 x 720 source at 30 frames gives "1280 x 720 : 30 FPS"; if either side is 0 the text is
  // "--".
  return statusText(viewErrorText(), pipeline_->frameWidth(), pipeline_->frameHeight(), pipeline_->FPS());
}

void SimpleClientAppDelegate::mirrorChanged(int value) {
  const bool mirror = value != 0;
  // The change takes effect at once and is then stored, to be read back at the next launch.
  pipeline_->setMirror(mirror);
  Preferences::standard().setValue(kMirrorKey, mirror);
}

void SimpleClientAppDelegate::showHelp() {
  // mainMenu_ is set at the end of the constructor, before the menu action that calls this can be
  // triggered.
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
  // The sizing rules are told whether the request is for the main window, and get the window's
  // state as it is at this call.
  return sizing::windowWillUseStandardFrame(window == &window_, defaultFrame, frameWidth(), frameHeight(),
                                            window_.windowState());
}

void SimpleClientAppDelegate::resizeWindowForCurrentVideo() {
  window_.setFrame(sizing::resizeWindowForCurrentVideo(frameWidth(), frameHeight(), window_.windowState()));
}

// The comparison uses placedFrame() because setFrame() rounds to whole pixels and moves the window
// onto the visible area. A standard frame at x = -20 that fits a screen starting at 0 lands at 0,
// so comparing with -20 would never match and zoom could not go back.
void SimpleClientAppDelegate::zoom() {
  const QRect current = window_.frameGeometry();
  const sizing::Rect standard = windowWillUseStandardFrame(&window_, MainWindow::toYUp(QRectF(current)));
  // Zoom toggles: a window already at its standard frame goes back to where the user had it.
  if (userFrame_ && window_.placedFrame(standard) == current) {
    window_.setFrame(MainWindow::toYUp(QRectF(*userFrame_)));
    // Forgotten once restored, so the next zoom saves the frame the window has then.
    userFrame_.reset();
    return;
  }
  // Kept in Qt's y-down coordinates, hence the toYUp() on the way back. If the user moved the
  // window after a zoom, the new place replaces the saved one.
  userFrame_ = current;
  window_.setFrame(standard);
}

VirtCamServer* SimpleClientAppDelegate::virtCamServer() const { return cameraRoad_->virtCamServer(); }

}  // namespace fw
