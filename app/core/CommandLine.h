#pragma once

#include <QStringList>

#include <optional>

namespace fw {

// The application's command line: --help and --version, answered without a display; Qt's own
// options for the window system and styles (-platform NAME, -display NAME, -style NAME, ...),
// left to QApplication; nothing else. Returns the status main() is to return now (0 after
// --help or --version, 2 with a line on standard error for anything else), or nothing when
// the application is to start.
std::optional<int> answerApplicationCommandLine(const QStringList& arguments);

}  // namespace fw
