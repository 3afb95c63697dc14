// The manual pages against the programs they describe: every option a program's --help lists
// is in its page, every option the page lists is one the program takes, and the pages format
// without warnings.
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace fw {
namespace {

using namespace std::chrono_literals;

struct Formatted {
  QString text;
  QString warnings;
};

// The page as a terminal shows it, in plain ASCII (no bold, no underlining).
Formatted format(const QString& page) {
  const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
  test::ChildProcess child(groff, {"-man", "-ww", "-Tascii", "-P-cbou", "-rLL=200n", page});
  EXPECT_EQ(child.wait(30s), 0) << child.standardError().toStdString();
  return {child.standardOutput(), child.standardError()};
}

// The text of one section (heading at the margin, body indented) of a formatted page.
QString section(const QString& text, const QString& heading) {
  const qsizetype start =
      text.indexOf(QRegularExpression("^" + heading + "$", QRegularExpression::MultilineOption));
  if (start < 0) return {};
  const QRegularExpression nextHeading(QStringLiteral("^[A-Z]"), QRegularExpression::MultilineOption);
  const qsizetype end = text.indexOf(nextHeading, start + heading.size() + 1);
  return text.mid(start, end < 0 ? -1 : end - start);
}

// The options in the lines of a listing that start with one ("  -o, --output <outputs>  ...").
QSet<QString> listedOptions(const QString& listing) {
  QSet<QString> options;
  const QRegularExpression line(QStringLiteral("^\\s+(-[-\\w, ]*?)(?:\\s<|\\s[A-Za-z|]|$)"),
                                QRegularExpression::MultilineOption);
  const QRegularExpression option(QStringLiteral("(?<![\\w-])(--?[A-Za-z][\\w-]*)"));
  for (auto lines = line.globalMatch(listing); lines.hasNext();) {
    const QString head = lines.next().captured(1);
    for (auto words = option.globalMatch(head); words.hasNext();) options.insert(words.next().captured(1));
  }
  return options;
}

class ManPage : public ::testing::TestWithParam<const char*> {};

TEST_P(ManPage, ListsExactlyTheOptionsOfHelp) {
  if (QStandardPaths::findExecutable(QStringLiteral("groff")).isEmpty())
    GTEST_SKIP() << "groff is not installed (groff-base)";
  const QString program = QStringLiteral(FRAMEWELL_BIN_DIR "/") + GetParam();
  const QString page = QStringLiteral(FRAMEWELL_BUILD_MANDIR "/man1/%1.1").arg(GetParam());
  ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
  ASSERT_TRUE(QFile::exists(page)) << page.toStdString();

  test::processEnvironment();
  test::ChildProcess help(program, {"--help"});
  ASSERT_EQ(help.wait(30s), 0) << help.standardError().toStdString();
  const QSet<QString> helpOptions = listedOptions(help.standardOutput());
  ASSERT_TRUE(helpOptions.contains("--help")) << help.standardOutput().toStdString();

  const Formatted formatted = format(page);
  EXPECT_TRUE(formatted.warnings.isEmpty()) << formatted.warnings.toStdString();
  const QString options = section(formatted.text, QStringLiteral("OPTIONS"));
  ASSERT_FALSE(options.isEmpty()) << formatted.text.toStdString();
  const QSet<QString> pageOptions = listedOptions(options);
  for (const QString& o : helpOptions)
    EXPECT_TRUE(pageOptions.contains(o))
        << GetParam() << " --help lists " << o.toStdString() << " but its page does not";
  for (const QString& o : pageOptions)
    EXPECT_TRUE(helpOptions.contains(o))
        << "the page of " << GetParam() << " lists " << o.toStdString() << ", which --help does not";
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
    EXPECT_FALSE(section(formatted.text, heading).isEmpty()) << GetParam() << " has no " << heading;

  // The page's footer names the version the program reports.
  test::ChildProcess version(program, {"--version"});
  ASSERT_EQ(version.wait(30s), 0);
  const QString number = version.standardOutput().simplified().section(' ', -1);
  EXPECT_TRUE(formatted.text.contains("Framewell " + number)) << number.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Programs, ManPage,
                         ::testing::Values("framewell", "framewell-camera", "framewell-publish",
                                           "framewell-probe"),
                         [](const auto& param) {
                           QString name = QString::fromLatin1(param.param);
                           return name.replace('-', '_').toStdString();
                         });

}  // namespace
}  // namespace fw
