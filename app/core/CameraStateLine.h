#pragma once

// The camera's state, one line in the main window's status bar: whether Framewell's camera is
// on, and every output of every camera registered with the frame server, as each reports it
// ("V4L2 /dev/video10: in use by 2 · PipeWire: ready"). When the whole line does not fit, a
// short form is shown, cut with an ellipsis if even that is too long; the whole line is always
// in the tooltip. Clicking it asks for the camera's settings, or, while no camera device exists,
// for the device's set-up, which a link beside it offers too. The toolbar is not touched.

#include "output/server/CameraStates.h"

#include <QObject>
#include <QString>

#include <optional>

class QMainWindow;
class QToolButton;

namespace fw {

class StateLabel;
class VirtCamServer;

struct CameraStateWords {
  QString full;   // every output with its name and the camera's words
  QString brief;  // each output's kind and state only
};

// The words for the camera that Framewell runs or not (`cameraOn`) and the cameras registered
// with the frame server (`cameras`; nothing while no frame server exists, because no source is
// chosen): "Camera: off", "Camera: on, waiting for a source", "Camera: starting", and each
// output's state, joined with " · ". A camera that reports no outputs shows as "Camera: ...".
CameraStateWords cameraStateText(bool cameraOn, const std::optional<CameraSummary>& cameras);

class CameraStateLine : public QObject {
  Q_OBJECT
 public:
  // Adds the line to `window`'s status bar; `window` must outlive it.
  explicit CameraStateLine(QMainWindow& window, QObject* parent = nullptr);
  // Leaves the current server without an observer.
  ~CameraStateLine() override;

  // The frame server whose cameras are shown, or null while none exists. Observes it from now
  // on and never touches the one before, which may be gone already: call this right after a
  // server is replaced or destroyed, before anything else can run.
  void setServer(VirtCamServer* server);
  // Whether Framewell runs a camera (or is starting one).
  void setCameraOn(bool on);
  // Whether no camera device with the camera's label exists; offers the set-up then.
  void setDeviceMissing(bool missing);
  bool deviceMissing() const { return deviceMissing_; }

  // The whole line, and what it shows now.
  QString text() const;
  QString shownText() const;
  // The cameras as last read from the server; nothing without a server.
  const std::optional<CameraSummary>& cameras() const { return cameras_; }

 signals:
  // The line was clicked: show the camera's settings.
  void settingsRequested();
  // The set-up link, or the line while the device is missing, was clicked.
  void setUpRequested();
  // The cameras' states changed.
  void camerasChanged();

 private:
  void update();

  VirtCamServer* server_ = nullptr;
  bool cameraOn_ = false;
  bool deviceMissing_ = false;
  std::optional<CameraSummary> cameras_;
  StateLabel* label_ = nullptr;   // owned by the window's status bar
  QToolButton* setUp_ = nullptr;  // owned by the window's status bar
};

}  // namespace fw
