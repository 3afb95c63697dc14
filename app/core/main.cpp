#include "app/camera/CameraApp.h"
#include "app/camera/CameraConfigFile.h"
#include "app/camera/OneInstance.h"
#include "app/core/CommandLine.h"
#include "app/core/Launch.h"
#include "app/core/MainWindow.h"
#include "app/core/QuitOnSignal.h"
#include "app/core/SimpleClientAppDelegate.h"
#include "app/desktop/ApplicationIcon.h"
#include "installer/Localized.h"
#include "platform/foundation/CommandLine.h"
#include "platform/foundation/Info.h"
#include "platform/foundation/Preferences.h"
#include "platform/foundation/SystemLog.h"
#include "platform/gl/GLDriver.h"
#include "view/SimpleImageView.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

int main(int argc, char** argv) {
  fw::keepGLDriverLoaded();
  // Answered before anything connects to a display.
  if (const std::optional<int> status =
          fw::answerApplicationCommandLine(fw::commandLineArguments(argc, argv)))
    return *status;
  // Mesa reads the variable when the first GL context is made.
  fw::prepareShaderCacheFolder(qgetenv("MESA_SHADER_CACHE_DIR"));
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Framewell"));
  QApplication::setDesktopFileName(fw::kApplicationId);
  // Closing the last window quits; the help window alone keeps the application running.
  QApplication::setQuitOnLastWindowClosed(true);
  // One Framewell per user: a second launch shows the first one's window and ends.
  fw::SingleInstance instance(QStringLiteral("framewell"));
  if (const std::optional<int> status = fw::handOverToRunningFramewell(instance)) return *status;
  fw::SimpleClientAppDelegate::initialize();
  fw::quitOnTerminationSignals();
  // The alerts then show their keys instead of their texts; say where the table was looked for.
  if (!fw::installTranslations()) {
    fw::systemLog(QStringLiteral("Framewell: cannot load the string table from \"%1\"")
                      .arg(fw::Info::main().resourcePath(QStringLiteral("translations"))));
  }
  fw::installApplicationIcon();

  fw::MainWindow window;
  fw::SimpleImageView view(&window);
  window.setContent(view.widget());
  window.buildToolbar();
  fw::SimpleClientAppDelegate delegate(view, window);
  fw::CameraAppSettings camera;
  camera.bundlePath = fw::Info::main().pluginBundlePath();
  // The exact path the polkit action names, without "..".
  camera.setupHelper = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                       QStringLiteral("/../libexec/framewell/framewell-camera-setup"));
  camera.configFile = fw::cameraConfigFilePath();
  camera.program = QCoreApplication::applicationFilePath();
  fw::CameraApp cameraApp(window, delegate.mainMenu(), fw::Preferences::standard(), camera);
  QObject::connect(&delegate, &fw::SimpleClientAppDelegate::frameServerChanged, &cameraApp,
                   [&] { cameraApp.setServer(delegate.virtCamServer()); });
  QObject::connect(&instance, &fw::SingleInstance::showRequested, &cameraApp,
                   &fw::CameraApp::anotherLaunchAsked);
  // After the delegate's own quit steps (connected first): the frame server has stopped.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &cameraApp, &fw::CameraApp::shutDown);

  QTimer::singleShot(0, &delegate, &fw::SimpleClientAppDelegate::applicationDidFinishLaunching);
  QTimer::singleShot(0, &cameraApp, &fw::CameraApp::launch);
  const int status = QApplication::exec();
  // Units of frame work still queued hold frame clients; they go now, while the view and its
  // GL context exist, rather than with the application object after everything else.
  QCoreApplication::removePostedEvents(nullptr);
  return status;
}
