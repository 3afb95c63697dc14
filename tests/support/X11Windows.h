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

// The same windows with whether each is a dialog (an alert), by its _NET_WM_WINDOW_TYPE, and
// the X window's id.
struct ViewableWindow {
  QString title;
  bool dialog = false;
  quint32 id = 0;
};
QList<ViewableWindow> viewableTopLevelWindows(qint64 pid);

// Asks the window of process `pid` titled `title` to close, as a window manager's close button
// does (WM_DELETE_WINDOW). False when there is no such window.
bool closeTopLevelWindow(qint64 pid, const QString& title);

// A window manager (openbox) on the test's PrivateDisplay, for tests of the keyboard focus: only
// a window manager gives a window the focus as a user's click does. The windows above then look
// through its client list. Stopped on destruction.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Empty while it runs; otherwise why it does not (not installed, did not come up).
  const QString& problem() const { return problem_; }

 private:
  pid_t pid_ = -1;
  QString problem_;
};

// Asks the window manager to activate window `id`, as a click on it does; true once it is the
// active window (_NET_ACTIVE_WINDOW), within `timeoutMs`.
bool activateWindow(quint32 id, int timeoutMs);

// Presses and releases the key of X keysym `keysym`, with Control held when `control`, through
// the XTEST extension: the window with the keyboard focus gets it as from the keyboard.
bool typeKey(quint32 keysym, bool control = false);

}  // namespace fw::test
