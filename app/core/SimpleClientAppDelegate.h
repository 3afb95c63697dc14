#pragma once

#include "app/core/WindowSizing.h"
#include "app/menus/MainMenu.h"
#include "pipeline/FramePipeline.h"
#include "pipeline/SharingSource.h"
#include "platform/sharing/Syphon.h"
#include "platform/ui/Desktop.h"
#include "source/ServerListController.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace fw {

class CameraRoad;
class HelpWindowController;
class MainWindow;
class SimpleImageView;
class VirtCamServer;

// The application delegate: owns the long-lived pieces (the frame pipeline with its camera road,
// the server list, the help window), wires the pipeline to the source selection, the view and
// the window, and carries the values the interface shows. "status" is re-derived and notified
// whenever "frameWidth", "frameHeight", "FPS", "selectedServerDescriptions" or a GL error (the
// view's, or the output render's) changes. Main thread only; one instance.
class SimpleClientAppDelegate : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariant selectedServerDescriptions READ selectedServerDescriptionsValue NOTIFY
                 selectedServerDescriptionsChanged)
  Q_PROPERTY(quint64 frameWidth READ frameWidth WRITE setFrameWidth NOTIFY frameWidthChanged)
  Q_PROPERTY(quint64 frameHeight READ frameHeight WRITE setFrameHeight NOTIFY frameHeightChanged)
  Q_PROPERTY(quint64 FPS READ FPS WRITE setFPS NOTIFY FPSChanged)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)

 public:
  using FrameClientFactory = fw::FrameClientFactory;

  // What the delegate reaches outside the process through. An empty member takes the real one:
  // frame clients of the frame-sharing layer in the view's GL context, the desktop's opener.
  struct Dependencies {
    FrameClientFactory makeFrameClient;
    URLOpener openURL;
  };

  // Registers the preference defaults; call once before the delegate exists and before any
  // preference is read.
  static void initialize();

  // `view` and `window` (the view's window) must outlive the delegate.
  SimpleClientAppDelegate(SimpleImageView& view, MainWindow& window, Dependencies dependencies = {},
                          QObject* parent = nullptr);
  ~SimpleClientAppDelegate() override;

  // The launch sequence; run once from the event loop after the interface exists.
  void applicationDidFinishLaunching();
  // Stops the frame server, then the frame client. Connected to aboutToQuit.
  void applicationWillTerminate();

  SimpleImageView& view() const { return view_; }
  MainWindow& mainWindow() const { return window_; }

  const std::optional<ServerDescriptionList>& selectedServerDescriptions() const;
  void setSelectedServerDescriptions(std::optional<ServerDescriptionList> selection);
  QVariant selectedServerDescriptionsValue() const;

  quint64 frameWidth() const;
  void setFrameWidth(quint64 width);
  quint64 frameHeight() const;
  void setFrameHeight(quint64 height);
  quint64 FPS() const;
  void setFPS(quint64 fps);
  QString status() const;

  // The mirror checkbox: non-zero mirrors the output; the choice is stored under "MirrorKey".
  void mirrorChanged(int value);

  // The install prompts for the camera plug-in: at start-up when it is missing (every way
  // through ends by quitting), and on the user's request.
  void downloadAndInstallVirtualCamera(bool userAsked);
  void downloadOBSVirtualCamera();

  // Opens a new help window; the one opened before is released.
  void showHelp();
  HelpWindowController* helpWindowController() const { return helpWindowController_.get(); }

  // The main window's menu bar entries.
  const MainMenu& mainMenu() const { return mainMenu_; }

  // Window sizing to the video.
  sizing::Size windowContentSizeForCurrentVideo() const;
  sizing::Rect frameRectForContentSize(sizing::Size content) const;
  // The zoom answer for `window` (y-up): the main window zooms to the video's size, any other
  // window to its default frame.
  sizing::Rect windowWillUseStandardFrame(const QWidget* window, const sizing::Rect& defaultFrame) const;
  void resizeWindowForCurrentVideo();
  // Zooms the main window to its standard frame, or back to the frame it had before when it is
  // at its standard frame already.
  void zoom();

  FramePipeline& framePipeline() { return *pipeline_; }
  // The frame server, which exists exactly while a frame source exists; null otherwise.
  VirtCamServer* virtCamServer() const;

 signals:
  void selectedServerDescriptionsChanged();
  void frameWidthChanged();
  void frameHeightChanged();
  void FPSChanged();
  void statusChanged();
  // The frame server was made or dropped (virtCamServer() tells which); the one before is gone.
  void frameServerChanged();

 private:
  std::optional<QString> viewErrorText() const;

  SimpleImageView& view_;
  MainWindow& window_;
  ServerListController availableServersController_;
  URLOpener openURL_;
  // A preparation of the output render failed.
  bool outputRenderFailed_ = false;
  ViewPreview preview_;
  // The output stage (target, buffers, session, render object) and the frame server.
  std::unique_ptr<CameraRoad> cameraRoad_;
  std::unique_ptr<FramePipeline> pipeline_;
  std::unique_ptr<HelpWindowController> helpWindowController_;
  MainMenu mainMenu_;
  bool launched_ = false;
  std::optional<QRect> userFrame_;
};

}  // namespace fw
