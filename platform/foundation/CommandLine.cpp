#include "platform/foundation/CommandLine.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace fw {

namespace {

QString programName(const QStringList& arguments) {
  return arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
}

void print(FILE* out, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), out);
  std::fflush(out);
}

}  // namespace

QStringList commandLineArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

int refuseCommandLine(const QStringList& arguments, const QString& why) {
  const QString program = programName(arguments);
  print(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, why));
  return 2;
}

std::optional<int> answerCommandLine(QCommandLineParser& parser, const QStringList& arguments,
                                     const QString& version, bool positionalAllowed) {
  // Not addHelpOption(): its --help-all promises Qt's options, which only Qt's own handling
  // (that exits with status 0 even on errors) prints.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Shows this help."));
  const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                         QStringLiteral("Shows the version."));
  parser.addOption(help);
  parser.addOption(versionOption);
  if (!parser.parse(arguments)) return refuseCommandLine(arguments, parser.errorText());
  const QString program = programName(arguments);
  if (parser.isSet(help)) {
    QString text = parser.helpText();
    // The parser names the program as it was started ("./framewell"), or, without an
    // application object, not at all; the usage line names it by its name alone.
    const QString started = QCoreApplication::instance() != nullptr
                                ? QCoreApplication::arguments().constFirst()
                                : QStringLiteral("<executable_name>");
    const QString usage = QStringLiteral("Usage: ");
    if (text.startsWith(usage + started)) text.replace(usage.size(), started.size(), program);
    print(stdout, text);
    return 0;
  }
  if (parser.isSet(versionOption)) {
    print(stdout, QStringLiteral("%1 %2\n").arg(program, version));
    return 0;
  }
  if (!positionalAllowed && !parser.positionalArguments().isEmpty())
    return refuseCommandLine(
        arguments, QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
  return std::nullopt;
}

}  // namespace fw
