#pragma once

// "Start at login": an XDG autostart entry for Framewell in the user's configuration
// ($XDG_CONFIG_HOME/autostart, ~/.config/autostart when unset), which desktop sessions start at
// login. Off means no such entry.

#include "platform/foundation/Expected.h"

#include <QByteArray>
#include <QString>

namespace fw {

// The entry's path: <autostart folder>/org.framewell.Framewell.desktop.
QString autostartEntryPath();

// The desktop entry that starts `program` (an absolute path), quoted as the Desktop Entry
// specification asks.
QByteArray autostartEntry(const QString& program);

bool startsAtLogin();
// Writes the entry for `program` (atomically) or removes it; the error names the file.
Status setStartAtLogin(bool on, const QString& program);

}  // namespace fw
