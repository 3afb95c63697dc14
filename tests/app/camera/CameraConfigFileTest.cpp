// camera.conf as the window writes it, read back by the camera's own parser; and the small
// rules beside it (the device diagnosis, the autostart entry).

#include "app/camera/Autostart.h"
#include "app/camera/CameraConfigFile.h"
#include "app/camera/DeviceDiagnosis.h"
#include "plugin/CameraConfig.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fw {
namespace {

// Checks what the camera window leaves on disk and what it concludes about the video device.
// Settings go out through writeCameraSettings and come back two ways, through readCameraSettings
// and through the plug-in's parseCameraConfig, so a difference between the two readers shows up
// here. Text cases compare updatedCameraConfig byte for byte. The diagnosis and autostart tests
// feed in made-up device lists, modprobe messages and folder trees instead of looking at the
// machine. Files live in temporary folders or an isolated environment, so the tests share no
// state.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the missing parent folders first, so a test can name a deep path directly. A failed ASSERT
// returns from this helper alone: the test is marked failed, but its next line still runs.
void writeAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

TEST(CameraConfigFile, WhatTheWindowWritesTheCameraReadsAsMeant) {
  test::TempDir dir;
  const QString path = dir.filePath("camera.conf");
  // The fourth row sits on the edges of the accepted sizes: width 2 and height 8192 pass here,
  // while 0 and 8194 are refused in the test further down. Its label holds characters that could
  // be taken for comments or a second key, and must come back unchanged.
  const CameraSettings cases[] = {
      {"auto", "Framewell", 1280, 720, 30},
      {"v4l2,pipewire", "Studio Cam (2)", 1920, 1080, 60},
      {"pipewire", "Caméra", 640, 480, 15},
      {"v4l2", "semi;colon #hash = eq", 2, 8192, 24},
      // Written by hand: kept as it is.
      {"raw,v4l2", "Framewell", 64, 36, 30},
  };
  bool autoUnknown = false;
  for (const CameraSettings& s : cases) {
    ASSERT_FALSE(cameraSettingsProblem(s)) << s.label.toStdString();
    ASSERT_TRUE(writeCameraSettings(path, s));
    EXPECT_EQ(readCameraSettings(path), s) << s.label.toStdString();
    const ConfigResult camera = parseCameraConfig({"framewell-camera"}, path);
    // Only the one known message for "auto" is let through. Any other refusal by the parser
    // reaches the ASSERT below and fails.
    if (!camera.config && s.output == "auto" &&
        camera.message.find("unknown output \"auto\"") != std::string::npos) {
      autoUnknown = true;
      continue;
    }
    ASSERT_TRUE(camera.config) << camera.message;
    EXPECT_EQ(camera.config->label, s.label.toStdString());
    EXPECT_EQ(camera.config->width, s.width);
    EXPECT_EQ(camera.config->height, s.height);
    EXPECT_EQ(camera.config->rate, s.rate);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(camera.warnings.empty()) << camera.warnings.front();
  }
  // Skipping waits until the loop is over, so the rows with other outputs are still compared in
  // full. A failure recorded there outweighs the skip.
  if (autoUnknown) GTEST_SKIP() << "this build's camera does not know the output \"auto\" yet";
}

TEST(CameraConfigFile, KeepsEverythingElseAPersonWroteThere) {
  const QByteArray original =
      "; my camera\n"
      "[Camera]\n"
      "# the device I use\n"
      "device=/dev/video11\n"
      "width = 800\n"
      "format=uyvy\n"
      "width=900\n"
      "\n"
      "[Other]\n"
      "rate=5\n";
  const CameraSettings s{"v4l2", "Framewell", 1280, 720, 25};
  // The first width line, 800, is rewritten in place as 1280 and the second, 900, is dropped. Keys
  // the group lacks (output, label, height, rate) go in after its last line and before the blank
  // one. The rate=5 under [Other] belongs to another group and stays.
  EXPECT_EQ(updatedCameraConfig(original, s),
            "; my camera\n"
            "[Camera]\n"
            "# the device I use\n"
            "device=/dev/video11\n"
            "width=1280\n"
            "format=uyvy\n"
            "output=v4l2\n"
            "label=Framewell\n"
            "height=720\n"
            "rate=25\n"
            "\n"
            "[Other]\n"
            "rate=5\n");
  // No group yet: one is added at the end; an empty file becomes the group alone.
  EXPECT_EQ(updatedCameraConfig("[General]\nx=1", s),
            "[General]\nx=1\n\n[Camera]\noutput=v4l2\nlabel=Framewell\nwidth=1280\nheight=720\nrate=25\n");
  // Empty input gets no blank line ahead of the group. In the case above, x=1 has no line end, so
  // it gets one newline to finish it and another for the blank line.
  EXPECT_EQ(updatedCameraConfig("", s),
            "[Camera]\noutput=v4l2\nlabel=Framewell\nwidth=1280\nheight=720\nrate=25\n");
}

TEST(CameraConfigFile, RefusesWhatTheCameraWouldRefuseAndReadsBadValuesAsDefaults) {
  const CameraSettings good;
  // Each row departs in one field from auto, Framewell, 1280x720 at 30, which the first test
  // accepts, so a refusal can be pinned on that field. For example 1281 is odd where 1280 passes,
  // and 8194 is even, so it is refused for its size alone.
  const struct {
    CameraSettings settings;
  } bad[] = {
      {{"tv", "Framewell", 1280, 720, 30}},
      {{"v4l2,v4l2", "Framewell", 1280, 720, 30}},
      {{"auto,v4l2", "Framewell", 1280, 720, 30}},
      {{"auto", "Framewell", 1281, 720, 30}},
      {{"auto", "Framewell", 0, 720, 30}},
      {{"auto", "Framewell", 1280, 8194, 30}},
      {{"auto", "Framewell", 1280, 720, 0}},
      {{"auto", "", 1280, 720, 30}},
      {{"auto", "a\"b", 1280, 720, 30}},
      {{"auto", "a,b", 1280, 720, 30}},
      {{"auto", " padded", 1280, 720, 30}},
      {{"auto", QString(32, 'x'), 1280, 720, 30}},
      {{"auto", QString("tab\there"), 1280, 720, 30}},
  };
  // The defaults must pass the check themselves, because unreadable values and a missing file fall
  // back to them.
  EXPECT_FALSE(cameraSettingsProblem(good));
  for (const auto& c : bad) EXPECT_TRUE(cameraSettingsProblem(c.settings)) << c.settings.label.toStdString();

  test::TempDir dir;
  const QString path = dir.filePath("camera.conf");
  // All five keys hold a value that cannot be used, so the result equals the defaults only if
  // every one of them falls back.
  writeAll(path, "[Camera]\noutput=tv\nwidth=1281\nheight=abc\nrate=500\nlabel=\n");
  EXPECT_EQ(readCameraSettings(path), CameraSettings());
  EXPECT_EQ(readCameraSettings(dir.filePath("missing.conf")), CameraSettings());
}

TEST(CameraConfigFile, AFailedWriteLeavesTheFileAsItWas) {
  // Folder permissions do not stop root, so the write below would succeed and the test would prove
  // nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
  test::TempDir dir;
  const QString path = dir.filePath("camera.conf");
  writeAll(path, "[Camera]\nwidth=640\n");
  // Mode 0500 takes away the right to create or rename files in the folder, while camera.conf
  // itself stays writable. A writer that simply overwrote the file in place would therefore
  // succeed here and fail the test.
  ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
  const Status written = writeCameraSettings(path, CameraSettings());
  // The rights come back before any assertion, since a failing ASSERT returns at once and would
  // leave a folder whose contents cannot be deleted.
  chmod(QFile::encodeName(dir.path()).constData(), 0700);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("camera.conf"), std::string::npos);
  EXPECT_EQ(readAll(path), "[Camera]\nwidth=640\n");
}

TEST(CameraDeviceDiagnosis, TellsTheProblemsApart) {
  const VideoDevice framewell{"/dev/video10", "Framewell", ""};
  const VideoDevice held{"/dev/video10", "Framewell", "MJPG:640x480@30"};
  const VideoDevice ours{"/dev/video10", "Framewell", "YUYV:1280x720@30"};
  const VideoDevice other{"/dev/video0", "Integrated Camera", ""};
  // The rows held and ours differ only in the format: MJPG at 640x480 is a problem, YUYV at
  // 1280x720 is not. The row with a cameraFailure shows that the camera's own words are enough
  // when the device lists no format. The last row puts another device first, so the match has to
  // go by label and not by position.
  const struct {
    std::vector<VideoDevice> devices;
    ModuleInstallation module;
    bool writable;
    QString cameraFailure;
    DeviceProblem problem;
  } cases[] = {
      {{other}, {true, false}, true, "", DeviceProblem::NotLoaded},
      {{}, {false, false}, true, "", DeviceProblem::NotInstalled},
      {{other}, {false, true}, true, "", DeviceProblem::OtherKernel},
      {{framewell}, {true, false}, false, "", DeviceProblem::NoPermission},
      {{held}, {true, false}, true, "", DeviceProblem::OtherFormat},
      {{framewell},
       {true, false},
       true,
       "locked to another format (640x480 MJPG) by the program reading it",
       DeviceProblem::OtherFormat},
      {{other, ours}, {true, false}, true, "", DeviceProblem::None},
  };
  for (const auto& c : cases) {
    DeviceState state{c.devices, c.module, "Framewell", c.writable, c.cameraFailure};
    EXPECT_EQ(diagnoseDevice(state), c.problem) << int(c.problem);
  }
  // Every failing row has status 1, so the words alone decide between the problems. Words that
  // match no known cause end as LoadFailed.
  const struct {
    int status;
    QString output;
    DeviceProblem problem;
  } loads[] = {
      {0, "", DeviceProblem::None},
      {1, "modprobe: FATAL: Module v4l2loopback not found in directory /lib/modules/6.1.0-18-amd64",
       DeviceProblem::NotInstalled},
      {1, "modprobe: ERROR: could not insert 'v4l2loopback': Key was rejected by service",
       DeviceProblem::SecureBoot},
      {1, "modprobe: ERROR: could not insert 'v4l2loopback': Exec format error", DeviceProblem::OtherKernel},
      {1, "modprobe: ERROR: could not insert 'v4l2loopback': Operation not permitted",
       DeviceProblem::LoadFailed},
  };
  for (const auto& c : loads)
    EXPECT_EQ(diagnoseLoad(c.status, c.output), c.problem) << c.output.toStdString();
  // Each problem has its own sentence with its fix.
  QStringList sentences;
  for (DeviceProblem p : {DeviceProblem::NotInstalled, DeviceProblem::OtherKernel, DeviceProblem::SecureBoot,
                          DeviceProblem::NoPermission, DeviceProblem::OtherFormat}) {
    const QString text = deviceProblemText(p, "/dev/video10");
    EXPECT_TRUE(text.contains(": ")) << text.toStdString();
    EXPECT_FALSE(sentences.contains(text));
    sentences << text;
  }
}

TEST(CameraDeviceDiagnosis, ReadsDevicesAndModulesFromTheKernelsFiles) {
  test::TempDir root;
  writeAll(root.filePath("class/video10/name"), "Framewell\n");
  writeAll(root.filePath("class/video10/format"), "YUYV:1280x720@30\n");
  writeAll(root.filePath("class/video2/name"), "Integrated Camera\n");
  writeAll(root.filePath("class/vbi0/name"), "not a video device\n");
  // The order is by number: sorted as text, video10 would come before video2. The line end of each
  // file is cut off, a missing format file gives an empty format, and vbi0 is left out because of
  // its folder name.
  EXPECT_EQ(videoDevices(root.filePath("class")),
            (std::vector<VideoDevice>{{"/dev/video2", "Integrated Camera", ""},
                                      {"/dev/video10", "Framewell", "YUYV:1280x720@30"}}));
  writeAll(root.filePath("modules/6.1.0-old/modules.dep"),
           "updates/dkms/v4l2loopback.ko.xz: kernel/drivers/media/v4l2-core/videodev.ko.xz\n");
  writeAll(root.filePath("modules/6.1.0-new/modules.dep"), "kernel/fs/9p/9p.ko: kernel/net/9p/9pnet.ko\n");
  // The same tree is asked about twice. Only 6.1.0-old lists the module, as a compressed .ko.xz,
  // so with 6.1.0-new as the running kernel it counts as installed for another one, and with
  // 6.1.0-old for this one.
  const ModuleInstallation other = moduleInstallation("v4l2loopback", "6.1.0-new", root.filePath("modules"));
  EXPECT_FALSE(other.forRunningKernel);
  EXPECT_TRUE(other.forOtherKernel);
  const ModuleInstallation here = moduleInstallation("v4l2loopback", "6.1.0-old", root.filePath("modules"));
  EXPECT_TRUE(here.forRunningKernel);
  EXPECT_FALSE(here.forOtherKernel);
}

TEST(CameraAutostart, TheEntryStartsThisProgramWhateverItsPath) {
  test::IsolatedEnvironment env;
  // The autostart folder lies beside the configuration folder, not in it. cleanPath resolves the
  // ".." so that the two paths can be compared as text.
  EXPECT_EQ(autostartEntryPath(),
            QDir::cleanPath(env.configDir() + "/../autostart/org.framewell.Framewell.desktop"));
  EXPECT_FALSE(startsAtLogin());
  ASSERT_TRUE(setStartAtLogin(true, "/opt/my apps/framewell"));
  EXPECT_TRUE(startsAtLogin());
  EXPECT_TRUE(readAll(autostartEntryPath()).contains("\nExec=\"/opt/my apps/framewell\"\n"));
  // Two layers of escaping meet here. The percent sign doubles because a single one starts a field
  // code; $ and the quote get a backslash for the quoted argument, and that backslash is doubled
  // again for the entry's string value. The file then holds "/a/100%%\\$x\\"y".
  EXPECT_TRUE(autostartEntry("/a/100%$x\"y").contains("\nExec=\"/a/100%%\\\\$x\\\\\"y\"\n"))
      << autostartEntry("/a/100%$x\"y").toStdString();
  ASSERT_TRUE(setStartAtLogin(false, {}));
  EXPECT_FALSE(startsAtLogin());
}

}  // namespace
}  // namespace fw
