#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

namespace fw {

// The arguments of main() as text, the program's name first.
QStringList commandLineArguments(int argc, char** argv);

// Reads `arguments` (the program's name first) with `parser`, to which it adds --help (-h) and
// --version (-v); the parser keeps the result for the caller. Answers --help with the parser's
// help text on standard output and --version with "<program> <version>", and refuses what the
// parser refuses (an unknown option, a missing value), and any argument that is not an option
// when `positionalAllowed` is false, with "<program>: <why>" and a pointer to --help on
// standard error. Returns the status main() is to return then (0, or 2 for a refusal), or
// nothing when the program is to run. Needs neither a QCoreApplication nor a display.
std::optional<int> answerCommandLine(QCommandLineParser& parser, const QStringList& arguments,
                                     const QString& version, bool positionalAllowed = false);

// Refuses a value the program itself finds wrong, as answerCommandLine() refuses the parser's
// errors: the line on standard error, then 2 to return from main().
int refuseCommandLine(const QStringList& arguments, const QString& why);

}  // namespace fw
