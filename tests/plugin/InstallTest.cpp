// The camera's systemd user unit, installed under the prefixes people use, lands where the
// user manager looks, and passes systemd's own check.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace fw {
namespace {

using namespace std::chrono_literals;

// Both streams come back as one string, standard output first, so a failed check can show whatever
// the tool said. A wait that yields no exit code within 120 s sets the status to -1, which fails
// the callers' comparison with 0.
QString run(const QString& program, const QStringList& args, const QStringList& env, int* status) {
  test::ChildProcess child(program, args, env);
  const auto result = child.wait(120s);
  *status = result.value_or(-1);
  return child.standardOutput() + child.standardError();
}

TEST(PluginInstall, TheUserUnitLandsWhereSystemdLooksForEachPrefix) {
  const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
  test::TempDir root;
  const QString home = root.filePath("home");
  QDir().mkpath(home);
  // A fresh user whose data and configuration folders are the defaults under its home.
  const QStringList env{"HOME=" + home, "XDG_RUNTIME_DIR=" + root.path(),
                        "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CONFIG_HOME=" + home + "/.config",
                        "DESTDIR="};
  const struct {
    QString prefix;
    QString unitDir;
    bool staged;  // installed under DESTDIR (a system prefix), not for real
  } cases[] = {
      {"/usr", "/usr/lib/systemd/user", true},
      {"/usr/local", "/usr/local/lib/systemd/user", true},
      {home + "/.local", home + "/.local/share/systemd/user", false},
  };
  for (const auto& c : cases) {
    // The index in the table names the stage, stage0 for /usr and stage1 for /usr/local, so a unit
    // left by one prefix cannot satisfy the check of another.
    const QString stage = root.filePath("stage" + QString::number(&c - cases));
    QStringList installEnv = env;
    // The list then names DESTDIR twice, and the unit is found under the stage only if the later
    // entry wins.
    if (c.staged) installEnv << "DESTDIR=" + stage;
    int status = 0;
    const QString out = run(FRAMEWELL_CMAKE_COMMAND, {"--install", FRAMEWELL_BUILD_DIR, "--prefix", c.prefix},
                            installEnv, &status);
    ASSERT_EQ(status, 0) << out.toStdString();
    const QString unit = (c.staged ? stage : QString()) + c.unitDir + "/framewell-camera.service";
    ASSERT_TRUE(QFile::exists(unit)) << unit.toStdString() << "\n" << out.toStdString();
    QFile file(unit);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The unit must name the final prefix, never the stage. The newline in the pattern also rules
    // out anything after the program's name.
    EXPECT_TRUE(file.readAll().contains(("ExecStart=" + c.prefix + "/bin/framewell-camera\n").toUtf8()));

    if (analyze.isEmpty()) continue;
    const QString paths = run(analyze, {"--user", "unit-paths"}, env, &status);
    ASSERT_EQ(status, 0) << paths.toStdString();
    // Splitting into lines makes this a match of the whole path, so a longer path that merely
    // contains the folder does not count.
    EXPECT_TRUE(paths.split('\n').contains(c.unitDir)) << c.unitDir.toStdString() << " not in\n"
                                                       << paths.toStdString();
    // Verification also looks for the program in ExecStart, which a staged install does not put at
    // its final place.
    if (!c.staged) {
      const QString verdict = run(analyze, {"verify", "--user", unit}, env, &status);
      EXPECT_EQ(status, 0) << verdict.toStdString();
      // systemd-analyze can print warnings and still exit with 0, so silence is required as well.
      EXPECT_TRUE(verdict.trimmed().isEmpty()) << verdict.toStdString();
    }
  }
  if (analyze.isEmpty())
    GTEST_SKIP() << "systemd-analyze is not installed: the places were checked, not systemd's view";
}

}  // namespace
}  // namespace fw
