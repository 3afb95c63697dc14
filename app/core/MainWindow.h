#pragma once

#include "app/core/WindowSizing.h"
#include "app/toolbar/Toolbar.h"
#include "app/toolbar/ToolbarDelegate.h"
#include "platform/sharing/Syphon.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;

namespace fw {

// The main window: the preview in its content area and a toolbar with the source pop-up, the
// status box and the mirror checkbox. It speaks the sizing rules' y-up geometry; the
// conversion to Qt's y-down screen coordinates happens here and nowhere else. Main thread.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow();
  ~MainWindow() override;

  // Puts `content` (the view's widget) in the content area; the window takes ownership.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  QComboBox* availableServersMenu() const { return availableServersMenu_; }
  QLabel* statusBox() const { return statusBox_; }
  QCheckBox* mirrorEnable() const { return mirrorEnable_; }
  // Builds the toolbar around the three controls (they become the toolbar's children).
  void buildToolbar();
  Toolbar* toolbar() const { return toolbar_; }

  // Sizes the window so that its content area is `size`; before the window is shown.
  void setInitialContentSize(QSize size);

  void setContentMinSize(QSize size);
  // Keeps the content's aspect ratio while the user resizes the window; 0 x 0 lifts it.
  void setContentAspectRatio(FrameSize ratio);
  FrameSize contentAspectRatio() const { return aspectRatio_; }

  // The line that says the preferences cannot be stored, shown from the first change that
  // cannot be written on (the standard store's); null until then.
  QLabel* preferencesNotice() const { return preferencesNotice_; }

  // The window as the sizing rules read it, in y-up coordinates.
  sizing::WindowState windowState() const;
  // Places the whole window (decorations included) at `frame`, y-up, and redraws at once. As a
  // window system keeps a window within reach, the frame is then moved onto the visible area of
  // the window's screen: all of it where it fits, else its top-left corner (title bar, menus).
  void setFrame(const sizing::Rect& frame);
  // The frame, in Qt's coordinates, that setFrame(frame) gives the window.
  QRect placedFrame(const sizing::Rect& frame) const;

  // y-up <-> Qt's y-down screen coordinates (a reflection about y = 0).
  static sizing::Rect toYUp(const QRectF& rect);
  static QRectF toYDown(const sizing::Rect& rect);
  // The whole-pixel frame setFrame() gives the window for `frame` (y-up), in Qt's coordinates.
  static QRect pixelFrame(const sizing::Rect& frame);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void enforceAspectRatio();
  void showPreferencesNotice(const QString& reason);

  QPointer<QWidget> content_;
  QComboBox* availableServersMenu_ = nullptr;
  QLabel* statusBox_ = nullptr;
  QCheckBox* mirrorEnable_ = nullptr;
  QPointer<QLabel> preferencesNotice_;
  std::unique_ptr<ToolbarDelegate> toolbarDelegate_;
  QPointer<Toolbar> toolbar_;
  FrameSize aspectRatio_;
  bool placing_ = false;
  QTimer aspectTimer_;
};

}  // namespace fw
