// The device set-up program that pkexec runs as root, run here for real: its build for tests
// takes its root folder and modprobe from the environment, and a stand-in modprobe writes down
// how it was called.

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using fw::test::ChildProcess;

// Runs the camera set-up helper as a child process against a temporary root folder and checks its
// exit status, its messages and the files it leaves. The fixture writes a shell script in place of
// modprobe, which appends its arguments to a calls file; the tests read that file to learn whether
// and how the helper called it. The expected statuses are 0 for success, 2 for wrong arguments, 3
// for a failed modprobe, 4 for a file in the way and 6 for a module already loaded.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
  file.close();
  // setPermissions replaces the whole mode, so the script ends up readable, writable and
  // executable for its owner alone.
  if (executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class CameraSetupHelper : public ::testing::Test {
 protected:
  // Every test starts with both configuration folders in place and a modprobe that succeeds. There
  // is no sys/module folder, so the module counts as not loaded until a test makes one.
  void SetUp() override {
    QDir().mkpath(root_.filePath("etc/modules-load.d"));
    QDir().mkpath(root_.filePath("etc/modprobe.d"));
    modprobeExits(0, "");
  }
  // The stand-in modprobe: records its arguments, says `words` on standard error, exits `status`.
  void modprobeExits(int status, const QByteArray& words) {
    // One argument goes on each line, so a label with spaces can be seen to arrive as a single
    // argument. The >> adds to the record, which therefore covers all runs since it was last
    // removed.
    writeAll(root_.filePath("modprobe"),
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " + calls().toUtf8() +
                 "\necho '" + words + "' >&2\nexit " + QByteArray::number(status) + "\n",
             true);
  }
  // Only the script creates this file, so its absence means that modprobe was not called.
  QString calls() const { return root_.filePath("calls"); }
  std::pair<std::optional<int>, QString> run(const QStringList& arguments) {
    ChildProcess helper(
        fw::test::bin("framewell-camera-setup-test"), arguments,
        {"FRAMEWELL_SETUP_ROOT=" + root_.path(), "FRAMEWELL_SETUP_MODPROBE=" + root_.filePath("modprobe")});
    // Waiting comes before reading standard error, so that the text is complete. If the helper
    // does not end within 20 seconds the status is empty, which equals none of the expected
    // numbers.
    const std::optional<int> status = helper.wait(20s);
    return {status, helper.standardError()};
  }
  QString modulesLoad() const { return root_.filePath("etc/modules-load.d/framewell.conf"); }
  QString modprobeConf() const { return root_.filePath("etc/modprobe.d/framewell.conf"); }

  fw::test::TempDir root_;
};

TEST_F(CameraSetupHelper, RefusesEveryOtherCallWithoutRunningAnything) {
  // The rows cover missing, extra and repeated arguments, then labels. The arguments are passed as
  // a list with no shell between, so the quotes and the $( ) reach the helper as written. The
  // label rule is stricter than the one for camera.conf, which accepts a semicolon.
  const QStringList cases[] = {
      {},
      {"load"},
      {"unload", "--label", "Framewell"},
      {"load", "--label"},
      {"load", "--label", "Framewell", "extra"},
      {"load", "--label", "Framewell", "--persist", "--persist"},
      {"load", "--label", "a", "--label", "b"},
      {"load", "--label", "x\" exclusive_caps=0 \"y"},
      {"load", "--label", "$(touch /tmp/framewell-owned)"},
      {"load", "--label", "a;b"},
      {"load", "--label", "a,b"},
      {"load", "--label", " Framewell"},
      {"load", "--label", QString(32, 'x')},
      {"load", "--label", ""},
      {"load", "--label", "Cam\nera"},
  };
  for (const QStringList& arguments : cases) {
    const auto [status, errors] = run(arguments);
    EXPECT_EQ(status, 2) << arguments.join(' ').toStdString();
    EXPECT_TRUE(errors.contains("usage: framewell-camera-setup load --label LABEL [--persist]"));
  }
  // One check after the loop is enough: the calls file is not cleared between cases, so a single
  // modprobe run in any of them would leave it behind.
  EXPECT_FALSE(QFile::exists(calls())) << "modprobe ran";
  EXPECT_FALSE(QFile::exists(modulesLoad()));
}

TEST_F(CameraSetupHelper, LoadsTheModuleWithTheCamerasOptionsAndMakesThemLastWhenAsked) {
  auto [status, errors] = run({"load", "--label", "Studio Cam (2)"});
  EXPECT_EQ(status, 0) << errors.toStdString();
  // The quotes around the label are part of the argument itself, as the script prints what it
  // received. The kernel's option parser needs them to keep a value with spaces together.
  EXPECT_EQ(readAll(calls()),
            "v4l2loopback\ndevices=1\nvideo_nr=10\nexclusive_caps=1\ncard_label=\"Studio Cam (2)\"\n");
  EXPECT_FALSE(QFile::exists(modulesLoad())) << "nothing written without consent";
  EXPECT_FALSE(QFile::exists(modprobeConf()));

  // Here --persist stands before --label, the reverse of the usage line, so the order of the
  // options must not matter.
  std::tie(status, errors) = run({"load", "--persist", "--label", "Framewell"});
  EXPECT_EQ(status, 0) << errors.toStdString();
  const QByteArray header = "# Written by Framewell's camera set-up: the Framewell camera device.\n";
  EXPECT_EQ(readAll(modulesLoad()), header + "v4l2loopback\n");
  EXPECT_EQ(
      readAll(modprobeConf()),
      header + "options v4l2loopback devices=1 video_nr=10 exclusive_caps=1 card_label=\"Framewell\"\n");
  // Masks out all but the write bits for group and others; the remaining bits may be anything.
  EXPECT_EQ(QFileInfo(modprobeConf()).permissions() & (QFile::WriteGroup | QFile::WriteOther), 0);
  // The same files again are fine; files with other contents are never written over.
  std::tie(status, errors) = run({"load", "--persist", "--label", "Framewell"});
  EXPECT_EQ(status, 0) << errors.toStdString();
  // Only the modprobe.d file holds the label, so that is the one whose contents would change from
  // Framewell to Other.
  std::tie(status, errors) = run({"load", "--persist", "--label", "Other"});
  EXPECT_EQ(status, 4) << errors.toStdString();
  EXPECT_TRUE(errors.contains("exists with other contents")) << errors.toStdString();
  EXPECT_TRUE(readAll(modprobeConf()).contains("card_label=\"Framewell\""));
}

TEST_F(CameraSetupHelper, NeverWritesThroughALinkOrOverAnotherFile) {
  const QString elsewhere = root_.filePath("elsewhere");
  writeAll(elsewhere, "precious\n");
  // The link sits at the very name the helper wants to write. Opening it in the usual way would
  // follow it and replace the contents of elsewhere.
  ASSERT_TRUE(QFile::link(elsewhere, modulesLoad()));
  // Both targets are taken, one by a link and one by an ordinary file, so status 4 alone does not
  // tell which was met first; the contents checked below cover both.
  writeAll(modprobeConf(), "options v4l2loopback devices=2\n");
  const auto [status, errors] = run({"load", "--persist", "--label", "Framewell"});
  EXPECT_EQ(status, 4) << errors.toStdString();
  EXPECT_EQ(readAll(elsewhere), "precious\n");
  EXPECT_EQ(readAll(modprobeConf()), "options v4l2loopback devices=2\n");
}

TEST_F(CameraSetupHelper, PassesModprobesWordsOnAndLeavesALoadedModuleAlone) {
  modprobeExits(1, "modprobe: ERROR: could not insert 'v4l2loopback': Key was rejected by service");
  auto [status, errors] = run({"load", "--persist", "--label", "Framewell"});
  // The helper answers with its own status 3, not with the 1 that modprobe returned.
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(errors.contains("Key was rejected by service")) << errors.toStdString();
  EXPECT_FALSE(QFile::exists(modulesLoad())) << "nothing made to last that did not load";

  // The failed run above left a record. Without removing it, the last check could not tell whether
  // the second run called modprobe.
  QFile::remove(calls());
  // Linux shows a loaded module as a folder under /sys/module, and here an empty one is enough.
  QDir().mkpath(root_.filePath("sys/module/v4l2loopback"));
  std::tie(status, errors) = run({"load", "--label", "Framewell"});
  EXPECT_EQ(status, 6);
  EXPECT_TRUE(errors.contains("loaded already")) << errors.toStdString();
  EXPECT_FALSE(QFile::exists(calls()));
}

}  // namespace
