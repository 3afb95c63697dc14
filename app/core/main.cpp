#include "app/core/CameraStarter.h"
#include "app/core/CameraStateLine.h"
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
#include "platform/gl/RenderThreads.h"
#include "view/SimpleImageView.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
  // Answered before anything connects to a display.
  if (const std::optional<int> status =
          fw::answerApplicationCommandLine(fw::commandLineArguments(argc, argv)))
    return *status;
  // Mesa reads the variable when the first GL context is made.
  fw::prepareShaderCacheFolder(qgetenv("MESA_SHADER_CACHE_DIR"));
  fw::boundSoftwareRenderThreads();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Framewell"));
  QApplication::setDesktopFileName(fw::kApplicationId);
  // Closing the last window quits; the help window alone keeps the application running.
  QApplication::setQuitOnLastWindowClosed(true);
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
  fw::CameraStateLine cameraState(window);
  fw::CameraStarterSettings starting;
  starting.enabled = fw::Preferences::standard().boolValue(fw::kStartCameraKey);
  starting.bundlePath = fw::Info::main().pluginBundlePath();
  fw::CameraStarter cameraStarter(starting, [&delegate] { return delegate.virtCamServer(); });
  QObject::connect(&delegate, &fw::SimpleClientAppDelegate::frameServerChanged, &cameraState, [&] {
    cameraState.setServer(delegate.virtCamServer());
    cameraStarter.serverChanged();
  });
  // After the delegate's own quit steps (connected first): the frame server has stopped.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &cameraStarter, &fw::CameraStarter::stop);

  QTimer::singleShot(0, &delegate, &fw::SimpleClientAppDelegate::applicationDidFinishLaunching);
  const int status = QApplication::exec();
  // Units of frame work still queued hold frame clients; they go now, while the view and its
  // GL context exist, rather than with the application object after everything else.
  QCoreApplication::removePostedEvents(nullptr);
  return status;
}
