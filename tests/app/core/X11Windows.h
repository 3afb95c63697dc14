#pragma once

#include <QStringList>

namespace fw::test {

// Titles of the top-level windows that process `pid` shows (mapped and viewable, by their
// _NET_WM_PID) on the X display in $DISPLAY, as the window system sees them. Other tests may
// share the display, hence the filter. Empty when there is no display.
QStringList viewableTopLevelWindowTitles(qint64 pid);

// How many of those are dialogs (alerts), by their _NET_WM_WINDOW_TYPE.
int viewableDialogCount(qint64 pid);

// Asks the window of process `pid` titled `title` to close, as a window manager's close button
// does (WM_DELETE_WINDOW). False when there is no such window.
bool closeTopLevelWindow(qint64 pid, const QString& title);

}  // namespace fw::test
