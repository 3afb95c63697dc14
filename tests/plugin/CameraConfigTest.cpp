/*
 * Checks how the camera's settings come from built-in defaults, a configuration file and
 * command-line options, in rising order of precedence. Each parse gets an argument list, program
 * name first, and the path of the default file, and returns a result that holds either a config or
 * a message with an exit code. The tests write their files into a temporary directory, so no real
 * user settings are read. Wrong input gives exit code 2, a help request 0, and neither yields a
 * config.
 */
#include "plugin/CameraConfig.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

namespace fw {
namespace {

// The file is flushed and closed when `f` goes out of scope, so the returned path can be parsed at
// once. Opening with WriteOnly truncates, which lets a test reuse one name for several contents.
// The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
QString writeFile(const test::TempDir& dir, const QString& name, const QByteArray& text) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
  return path;
}

TEST(PluginConfig, DefaultsWithoutFileOrOptions) {
  test::TempDir dir;
  // This path is not created: a missing default file means defaults, whereas a missing file named
  // by --config is an error.
  const ConfigResult r = parseCameraConfig({"framewell-camera"}, dir.filePath("missing.conf"));
  ASSERT_TRUE(r.config) << r.message;
  EXPECT_EQ(r.config->outputs, std::vector<OutputKind>{OutputKind::Auto});
  EXPECT_EQ(r.config->label, "Framewell");
  EXPECT_EQ(r.config->width, 1280);
  EXPECT_EQ(r.config->height, 720);
  EXPECT_EQ(r.config->rate, 30);
  EXPECT_EQ(r.config->rawFormat, kPixelFormat_422YpCbCr8_yuvs);
  EXPECT_TRUE(r.config->serviceName.empty());
}

TEST(PluginConfig, FileSettingsAndOptionsThatWinOverThem) {
  test::TempDir dir;
  const QString file = writeFile(dir, "camera.conf",
                                 "[Camera]\noutput=v4l2, pipewire\ndevice=/dev/video7\nlabel=Studio\n"
                                 "width=640\nheight=360\nrate=25\nformat=uyvy\nservice=org.example.cam\n"
                                 "colour=blue\n");
  ConfigResult r = parseCameraConfig({"framewell-camera"}, file);
  ASSERT_TRUE(r.config) << r.message;
  EXPECT_EQ(r.config->outputs, (std::vector<OutputKind>{OutputKind::V4L2, OutputKind::PipeWire}));
  EXPECT_EQ(r.config->device, "/dev/video7");
  EXPECT_EQ(r.config->label, "Studio");
  EXPECT_EQ(r.config->width, 640);
  EXPECT_EQ(r.config->height, 360);
  EXPECT_EQ(r.config->rate, 25);
  EXPECT_EQ(r.config->rawFormat, kPixelFormat_422YpCbCr8);
  EXPECT_EQ(r.config->serviceName, "org.example.cam");
  // An unknown key is reported as a warning that names it, and the rest of the file still takes
  // effect.
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("colour"), std::string::npos);

  // The same file is parsed again, so each value that differs from the ones above must come from
  // an option.
  r = parseCameraConfig({"framewell-camera", "--output", "raw", "--size", "320x240", "-r", "60", "--format",
                         "yuyv", "--service", "other.name"},
                        file);
  ASSERT_TRUE(r.config) << r.message;
  EXPECT_EQ(r.config->outputs, std::vector<OutputKind>{OutputKind::Raw});
  EXPECT_EQ(r.config->width, 320);
  EXPECT_EQ(r.config->height, 240);
  EXPECT_EQ(r.config->rate, 60);
  EXPECT_EQ(r.config->rawFormat, kPixelFormat_422YpCbCr8_yuvs);
  EXPECT_EQ(r.config->serviceName, "other.name");
  EXPECT_EQ(r.config->device, "/dev/video7");  // untouched by the options

  // As the window's settings write it.
  r = parseCameraConfig({"framewell-camera"}, writeFile(dir, "auto.conf", "[Camera]\noutput=auto\n"));
  ASSERT_TRUE(r.config) << r.message;
  EXPECT_EQ(r.config->outputs, std::vector<OutputKind>{OutputKind::Auto});

  // --config names another file, which then must exist.
  const QString other = writeFile(dir, "other.conf", "[Camera]\nrate=15\n");
  r = parseCameraConfig({"framewell-camera", "--config", other}, file);
  ASSERT_TRUE(r.config) << r.message;
  // The rate comes from the named file, while the label falls back to the default and not to
  // "Studio": --config replaces the default file and does not merge with it.
  EXPECT_EQ(r.config->rate, 15);
  EXPECT_EQ(r.config->label, "Framewell");
  r = parseCameraConfig({"framewell-camera", "--config", dir.filePath("nope.conf")}, file);
  EXPECT_FALSE(r.config);
  EXPECT_EQ(r.exitCode, 2);
}

// Each row gives bad input through the options or through the file, and the text the message must
// contain. For options that is often the option's name, for the file the section and key. The
// label, for example, is 41 bytes long, over the limit of 31.
TEST(PluginConfig, BadValuesAreRefusedWithTheirSource) {
  test::TempDir dir;
  const struct {
    QStringList args;
    QByteArray file;
    const char* mentions;
  } cases[] = {
      {{"--output", "webcam"}, "", "unknown output \"webcam\""},
      {{"--size", "1281x720"}, "", "must be even"},
      {{"--size", "1280"}, "", "--size"},
      {{"--size", "0x0"}, "", "--size"},
      {{"--rate", "0"}, "", "--rate"},
      {{"--rate", "fast"}, "", "--rate"},
      {{"--format", "rgb"}, "", "--format"},
      {{"--service", "../../etc/x"}, "", "not a service name"},
      {{"--label", "a label that is far too long to be a card"}, "", "1 to 31 bytes"},
      {{"stray"}, "", "unexpected argument"},
      {{"--bogus"}, "", "bogus"},
      {{}, "[Camera]\nwidth=-4\n", "[Camera] width"},
      {{}, "[Camera]\noutput=\n", "no output named"},
      {{"--output", "auto,pipewire"}, "", "auto chooses the output itself"},
  };
  for (const auto& c : cases) {
    // Rewritten for each row, so a bad file from one row cannot affect the next.
    const QString file = writeFile(dir, "camera.conf", c.file);
    QStringList args = {"framewell-camera"};
    args += c.args;
    const ConfigResult r = parseCameraConfig(args, file);
    EXPECT_FALSE(r.config) << c.mentions;
    EXPECT_EQ(r.exitCode, 2) << c.mentions;
    EXPECT_NE(r.message.find(c.mentions), std::string::npos) << r.message;
  }
}

// Help yields no config either, so the exit code is what tells it apart from a refused command
// line.
TEST(PluginConfig, HelpExitsCleanlyAndNamesTheConfigurationFile) {
  const ConfigResult r =
      parseCameraConfig({"framewell-camera", "--help"}, "/home/u/.config/Framewell/camera.conf");
  EXPECT_FALSE(r.config);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.message.find("--output"), std::string::npos);
  EXPECT_NE(r.message.find("/home/u/.config/Framewell/camera.conf"), std::string::npos);
}

TEST(PluginConfig, DefaultFileSitsBesideThePreferences) {
  test::IsolatedEnvironment env;
  EXPECT_EQ(defaultCameraConfigFile().toStdString(), (env.configDir() + "/camera.conf").toStdString());
  // The first check needs the variable still set. Without it the path is built from
  // XDG_CONFIG_HOME, with a Framewell directory added.
  qunsetenv("FRAMEWELL_CONFIG_DIR");
  EXPECT_EQ(defaultCameraConfigFile().toStdString(),
            (qEnvironmentVariable("XDG_CONFIG_HOME") + "/Framewell/camera.conf").toStdString());
}

}  // namespace
}  // namespace fw
