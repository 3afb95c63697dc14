#pragma once

// The camera's state, one line in the main window's status bar, from what the frame server
// knows: its registered cameras and the states they report. The toolbar and its status text
// are not touched.

#include "output/server/CameraStates.h"

#include <QObject>
#include <QString>

#include <optional>

class QMainWindow;

namespace fw {

class ElidedLabel;
class VirtCamServer;

// The line for `cameras` (nothing: no frame server exists, because no source is chosen):
// "Camera: waiting for a source", "Camera: not running", "Camera: in use", "Camera: ready", or
// "Camera: " and the failure the camera reported, in that order of precedence. A failure
// without words gives the command that loads the camera device (docs/camera.md).
QString cameraStateText(const std::optional<CameraSummary>& cameras);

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

  QString text() const;

 private:
  void update();

  VirtCamServer* server_ = nullptr;
  ElidedLabel* label_ = nullptr;  // owned by the window's status bar
};

}  // namespace fw
