#pragma once

#include <QList>
#include <QStringList>

#include <QString>

#include <sys/types.h>

namespace fw::test {

// An X server (Xvfb) of this test alone, so that the windows of the programs it starts neither
// take the keyboard focus from other suites on the shared display nor see theirs. While it
// exists, DISPLAY names it (for the programs the test starts) and the functions below look at
// it. Stopped, and DISPLAY restored, on destruction.
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool valid() const { return !name_.isEmpty(); }
  // ":N", for DISPLAY.
  const QString& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  QString name_;
  QByteArray savedDisplay_;
};

// Titles of the top-level windows that process `pid` shows (mapped and viewable, by their
// _NET_WM_PID) on the test's PrivateDisplay, else the X display in $DISPLAY, as the window system sees them.
// Other tests may share the display, hence the filter. Empty when there is no display.
QStringList viewableTopLevelWindowTitles(qint64 pid);

// The same windows with whether each is a dialog (an alert), by its _NET_WM_WINDOW_TYPE.
struct ViewableWindow {
  QString title;
  bool dialog = false;
};
QList<ViewableWindow> viewableTopLevelWindows(qint64 pid);

// Asks the window of process `pid` titled `title` to close, as a window manager's close button
// does (WM_DELETE_WINDOW). False when there is no such window.
bool closeTopLevelWindow(qint64 pid, const QString& title);

}  // namespace fw::test
