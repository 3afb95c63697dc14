#pragma once

#include <QStringList>

namespace fw::test {

// Titles of the top-level windows that process `pid` shows (mapped and viewable, by their
// _NET_WM_PID) on the X display in $DISPLAY, as the window system sees them. Other tests may
// share the display, hence the filter. Empty when there is no display.
QStringList viewableTopLevelWindowTitles(qint64 pid);

}  // namespace fw::test
