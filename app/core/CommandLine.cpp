/*
 * Builds a parser that knows Qt's own options besides the application's, then leaves the answer to
 * the shared answerCommandLine(). Nothing is done with the values of Qt's options here; they are
 * declared so that the parser does not take them for unknown ones.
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
// These stand alone: the word after one of them is not taken as its value.
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

}  // namespace

std::optional<int> answerApplicationCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  // Qt's options are written with one dash and a whole word ("-platform xcb").
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral(
      "Turns a video source published by another program into a webcam.\n"
      "Framewell takes no options of its own besides these; Qt's options for the window system\n"
      "and styles (-platform NAME, -display NAME, -style NAME, ...) are passed on to Qt.\n"
      "See docs/application.md."));
  // The value name is what makes an option take a value. In "-platform xcb" the parser then reads
  // xcb as the value of platform; without it, xcb would be left over as a positional argument. A
  // name missing from both tables is an unknown option to the parser, even if Qt would accept it.
  for (const char* name : kQtOptionsWithValue) {
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    // Keeps the option out of the list that --help prints; it is parsed all the same.
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const char* name : kQtFlags) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  return answerCommandLine(parser, arguments, QStringLiteral(FRAMEWELL_VERSION));
}

}  // namespace fw
