/*
 * Checks the arguments before the application starts and picks out the video file. Qt's own
 * options are declared only so that the parser accepts them and keeps their values apart from the
 * file name; nothing here reads them. answerCommandLine() may settle the matter with an exit
 * status, and only after that are the files counted.
 */
#include "app/core/CommandLine.h"

#include "platform/foundation/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace fw {

namespace {

// The options QGuiApplication and QApplication take for themselves (see QApplication's
// documentation), with and without a value.
const char* const kQtOptionsWithValue[] = {"platform",
                                           "platformpluginpath",
                                           "platformtheme",
                                           "plugin",
                                           "qwindowgeometry",
                                           "qwindowicon",
                                           "qwindowtitle",
                                           "display",
                                           "geometry",
                                           "title",
                                           "name",
                                           "style",
                                           "stylesheet",
                                           "session",
                                           "qmljsdebugger"};
// The table a name stands in matters: in "-reverse clip.mp4" the file stays a positional argument,
// while an option with a value would swallow it.
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

}  // namespace

std::optional<int> answerApplicationCommandLine(const QStringList& arguments, QString* videoFile) {
  QCommandLineParser parser;
  // Qt's options are written with one dash and a whole word ("-platform xcb").
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral(
      "Turns a video source published by another program into a webcam.\n"
      "The source can also be a PipeWire stream of another program, the screen or a window\n"
      "(File > Share Screen or Window...), or a video file: FILE, or File > Open Video File...;\n"
      "a file plays at its own rate, over and over.\n"
      "Framewell takes no options of its own besides these; Qt's options for the window system\n"
      "and styles (-platform NAME, -display NAME, -style NAME, ...) are passed on to Qt.\n"
      "See docs/application.md."));
  parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A video file to play as the source."),
                               QStringLiteral("[FILE]"));
  for (const char* name : kQtOptionsWithValue) {
    // The value name makes the option take the next argument. Without it, the "xcb" of "-platform
    // xcb" would count as a video file.
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const char* name : kQtFlags) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  // Must come before the files are read, since the parser has no positional arguments until it has
  // parsed. A status ends the start here and leaves `videoFile` untouched.
  if (std::optional<int> status =
          answerCommandLine(parser, arguments, QStringLiteral(FRAMEWELL_VERSION), true))
    return status;
  const QStringList files = parser.positionalArguments();
  // For "a.mp4 b.mp4" the message names b.mp4, the first one too many.
  if (files.size() > 1)
    return refuseCommandLine(arguments, QStringLiteral("one video file at a time, not '%1'").arg(files[1]));
  // Without a file the string is cleared, so no earlier value survives; a null pointer means the
  // caller does not want the name.
  if (videoFile != nullptr) *videoFile = files.isEmpty() ? QString() : files.first();
  return std::nullopt;
}

}  // namespace fw
