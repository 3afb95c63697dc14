// The application binary starts its camera at launch, before any source: under the X server,
// with the real framewell-camera from the build's plug-in bundle. This machine has no
// systemd user manager, so where a test needs one, a stand-in "systemctl" on PATH plays it and
// writes down how it was called.

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using namespace std::chrono_literals;
using fw::test::ChildProcess;

using fw::test::bin;

void writeFile(const QString& path, const QByteArray& text, bool executable = false) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();
  if (executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class AppCameraStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    // A camera started here writes raw pictures (to nowhere) instead of needing a device.
    writeFile(QDir(env_.configDir()).filePath("camera.conf"), "[Camera]\noutput=raw\nwidth=64\nheight=36\n");
  }
  void publish() {
    publisher_ = std::make_unique<ChildProcess>(
        bin("framewell-publish"), QStringList{"--name", "Start", "--size", "64x48", "--rate", "30"});
    ASSERT_TRUE(publisher_->waitForOutput("publishing", 10s)) << publisher_->standardError().toStdString();
  }

  // A PATH with nothing but `systemctl` (exiting with `status`), or nothing at all.
  QString pathWithSystemctl(std::optional<int> status) {
    if (status) {
      writeFile(tools_.filePath("systemctl"),
                QStringLiteral("#!/bin/sh\necho \"$@\" >> %1\nexit %2\n")
                    .arg(calls(), QString::number(*status))
                    .toUtf8(),
                true);
    }
    return "PATH=" + tools_.path();
  }
  QString calls() const { return tools_.filePath("calls"); }

  fw::test::IsolatedEnvironment env_;
  fw::test::TempDir tools_;
  std::unique_ptr<ChildProcess> publisher_;
};

// Whether process `pid` still runs (a zombie waiting for its parent does not).
bool runs(const QString& pid) {
  QFile stat("/proc/" + pid + "/stat");
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  const qsizetype end = text.lastIndexOf(')');
  return end >= 0 && end + 2 < text.size() && text[end + 2] != 'Z' && text[end + 2] != 'X';
}

TEST_F(AppCameraStart, StartsTheBundlesProgramAtLaunchAndEndsItWithFramewell) {
  // No systemctl at all, and one that finds no such unit (systemctl's status 5): both end in
  // the plug-in's own program, before any source is published. It registers with the frame
  // server once a source plays, and goes when Framewell quits, and when Framewell is killed.
  const struct {
    std::optional<int> systemctl;
    int quit;
  } cases[] = {{std::nullopt, SIGTERM}, {5, SIGKILL}};
  for (const auto& c : cases) {
    ChildProcess app(bin("framewell"), {}, {pathWithSystemctl(c.systemctl)});
    ASSERT_TRUE(app.waitForOutput(" (pid ", 20s, true)) << app.standardError().toStdString();
    const QRegularExpressionMatch started =
        QRegularExpression("started the camera (\\S+/framewell-camera) \\(pid (\\d+)\\)")
            .match(app.standardError());
    ASSERT_TRUE(started.hasMatch()) << app.standardError().toStdString();
    const QString pid = started.captured(2);
    EXPECT_TRUE(runs(pid));
    publish();
    EXPECT_TRUE(app.waitForOutput("VirtCamServer: Connection Requested from Mach Port", 20s))
        << app.standardOutput().toStdString() << app.standardError().toStdString();

    app.signal(c.quit);
    const std::optional<int> status = app.wait(20s);
    if (c.quit == SIGTERM) {
      EXPECT_EQ(status, 0) << app.standardError().toStdString();
      EXPECT_FALSE(runs(pid)) << "stopped at quit";
    } else {
      EXPECT_TRUE(fw::test::waitUntil([&] { return !runs(pid); }, 10s)) << "ended with Framewell";
    }
    EXPECT_EQ(QFile::exists(calls()), c.systemctl.has_value());
    publisher_.reset();
  }
}

TEST_F(AppCameraStart, StartsTheUserUnitAtLaunch) {
  ChildProcess app(bin("framewell"), {}, {pathWithSystemctl(0)});
  ASSERT_TRUE(app.waitForOutput("started the camera with systemctl --user start framewell-camera.service\n",
                                20s, true))
      << app.standardError().toStdString();
  QFile file(calls());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "--user start framewell-camera.service\n");
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
  EXPECT_FALSE(app.standardError().contains("(pid ")) << "no program of its own besides the unit";
}

TEST_F(AppCameraStart, LeavesACameraThatRunsAlreadyAlone) {
  // One started by hand: neither the unit nor a child is started beside it.
  ChildProcess camera(bin("framewell-camera"), {});
  ASSERT_TRUE(fw::test::waitUntil([&] { return runs(QString::number(camera.pid())); }, 10s));
  ChildProcess app(bin("framewell"), {}, {pathWithSystemctl(3)});
  ASSERT_TRUE(app.waitForOutput("a camera runs already; none is started\n", 20s, true))
      << app.standardError().toStdString();
  QFile file(calls());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "--user is-active --quiet framewell-camera.service\n");
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
  EXPECT_FALSE(app.standardError().contains("(pid "));
  EXPECT_TRUE(camera.running()) << "still the user's";
}

TEST_F(AppCameraStart, StartsNothingWhenThePreferenceIsOff) {
  env_.storePreference("StartCameraKey", false);
  ChildProcess app(bin("framewell"), {}, {pathWithSystemctl(0)});
  ASSERT_TRUE(app.waitForOutput("StartCameraKey is off, so no camera is started\n", 20s, true))
      << app.standardError().toStdString();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
  EXPECT_FALSE(QFile::exists(calls()));
  EXPECT_FALSE(app.standardError().contains("(pid "));
}

TEST_F(AppCameraStart, WhatSystemctlSaysBecomesOneLineOfTheLog) {
  // Without a user manager, systemctl explains itself on its standard error and fails.
  writeFile(
      tools_.filePath("systemctl"),
      "#!/bin/sh\necho 'Failed to connect to bus: No such file or directory' >&2\necho 'second line' >&2\n"
      "exit 1\n",
      true);
  ChildProcess app(bin("framewell"), {}, {"PATH=" + tools_.path()});
  ASSERT_TRUE(app.waitForOutput("did not start the camera (status 1)", 20s, true))
      << app.standardError().toStdString();
  const QStringList lines = app.standardError().split('\n');
  const QStringList said = lines.filter("Failed to connect to bus");
  ASSERT_EQ(said.size(), 1) << app.standardError().toStdString();
  EXPECT_EQ(said[0],
            "Framewell: systemctl said: Failed to connect to bus: No such file or directory / second line");
  EXPECT_EQ(lines.filter("second line").size(), 1);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

}  // namespace
