#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace fw {

// The application's command line: --help and --version, answered without a display; Qt's own
// options for the window system and styles (-platform NAME, -display NAME, -style NAME, ...),
// left to QApplication; and at most one video file to play as the source, given to `videoFile`
// as it was written. Returns the status main() is to return now (0 after --help or --version, 2
// with a line on standard error for anything else, a second file included), or nothing when the
// application is to start.
std::optional<int> answerApplicationCommandLine(const QStringList& arguments, QString* videoFile = nullptr);

}  // namespace fw
