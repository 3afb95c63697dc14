#include "sources/file/VideoFileSource.h"

#include "platform/foundation/Clock.h"
#include "tests/sources/FrameCollector.h"
#include "tests/support/TestSupport.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace fw {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kOrange = 0xEB8028;

// Makes `path` with ffmpeg from its lavfi input `input` and `codec` arguments; false when
// ffmpeg is missing or fails.
bool makeClip(const QString& path, const QStringList& args) {
  if (!QFileInfo::exists("/usr/bin/ffmpeg")) return false;
  test::ChildProcess ffmpeg("/usr/bin/ffmpeg", QStringList{"-v", "error", "-y"} + args + QStringList{path});
  return ffmpeg.wait(60s) == 0 && QFileInfo(path).size() > 0;
}

// One second of orange at 30 frames/s, 320 x 240, in FFV1 (lossless; GStreamer decodes it with
// gstreamer1.0-libav).
bool makeOrangeClip(const QString& path) {
  return makeClip(path, {"-f", "lavfi", "-i", "color=c=0xEB8028:s=320x240:r=30", "-frames:v", "30", "-c:v",
                         "ffv1", "-pix_fmt", "yuv420p"});
}

TEST(VideoFileSource, PlaysTheFileAtItsOwnRateAgainAndAgainInItsColour) {
  test::TempDir dir;
  const QString clip = dir.filePath("orange.mkv");
  if (!makeOrangeClip(clip)) GTEST_SKIP() << "ffmpeg cannot make an FFV1 clip here";
  EXPECT_EQ(videoFileSourceName(clip.toStdString()), "orange.mkv");

  test::FrameCollector frames;
  auto source = makeVideoFileSource({clip.toStdString(), true}, frames.handlers());
  const std::uint64_t started = monotonicNanoseconds();
  ASSERT_TRUE(source->start());
  // Half as many again as the file holds: it has started over.
  ASSERT_TRUE(frames.waitForCount(45, 30s)) << frames.problems();
  const std::uint64_t elapsed = monotonicNanoseconds() - started;
  const auto frame = frames.last();
  source->stop();
  const std::uint64_t count = frames.count();
  EXPECT_EQ(frames.problems(), "");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 320);
  EXPECT_EQ(frame->height, 240);
  // Numbered without gaps: the file's end and start again lose no picture.
  EXPECT_EQ(frames.last()->sequence + 1, count);
  for (const auto& [x, y] : {std::pair{0, 0}, {319, 239}, {160, 120}})
    EXPECT_TRUE(test::near(test::rgbAt(*frame, x, y), kOrange, 4)) << std::hex << test::rgbAt(*frame, x, y);
  // 44 frame intervals at 30 frames/s take 1.47 s; a source that ran ahead of the clock would
  // take a fraction of that (a slow machine only makes it longer).
  EXPECT_GE(elapsed, 1'000'000'000u) << "45 frames in " << elapsed / 1e6 << " ms";
  // Nothing after stop().
  EXPECT_EQ(frames.count(), count);
}

TEST(VideoFileSource, SaysInOneSentenceWhyAFileCannotBePlayed) {
  test::TempDir dir;
  const QString text = dir.filePath("notes.mkv");
  QFile file(text);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("these are not the pictures you are looking for\n");
  file.close();
  const QString audio = dir.filePath("tone.wav");
  const bool haveAudio = makeClip(audio, {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"});

  struct Case {
    QString path;
    const char* want;
  };
  std::vector<Case> cases{{text, "“notes.mkv” is not a video file GStreamer can read"}};
  if (haveAudio) cases.push_back({audio, "“tone.wav” has no video in it"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    test::FrameCollector frames;
    auto source = makeVideoFileSource({c.path.toStdString(), true}, frames.handlers());
    ASSERT_TRUE(source->start());
    ASSERT_TRUE(frames.waitForProblem(30s));
    EXPECT_EQ(frames.problems(), c.want);
    EXPECT_EQ(frames.count(), 0u);
  }

  test::FrameCollector frames;
  const Status missing =
      makeVideoFileSource({dir.filePath("gone.mp4").toStdString(), true}, frames.handlers())->start();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "cannot open " + dir.filePath("gone.mp4").toStdString() + ": No such file or directory");
  const Status folder = makeVideoFileSource({dir.path().toStdString(), true}, frames.handlers())->start();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, dir.path().toStdString() + " is a folder");
}

TEST(VideoFileSource, AMissingDecoderIsNamedWithWhatToInstall) {
  // GStreamer here sees only the plug-ins of a player without gstreamer1.0-libav: it finds the
  // FFV1 stream and no decoder for it. Set before GStreamer starts in this process (each test
  // runs in a process of its own).
  if (gst_is_initialized())
    GTEST_SKIP() << "GStreamer already runs in this process with every plug-in (run alone)";
  test::TempDir dir;
  const QString clip = dir.filePath("orange.mkv");
  if (!makeOrangeClip(clip)) GTEST_SKIP() << "ffmpeg cannot make an FFV1 clip here";
  const QString system = "/usr/lib/x86_64-linux-gnu/gstreamer-1.0";
  const QString plugins = dir.filePath("plugins");
  QDir().mkpath(plugins);
  for (const char* name :
       {"coreelements", "typefindfunctions", "playback", "videoconvertscale", "app", "matroska"}) {
    const QString file = QStringLiteral("/libgst%1.so").arg(name);
    if (!QFile::link(system + file, plugins + file))
      GTEST_SKIP() << "no " << file.toStdString() << " in " << system.toStdString();
  }
  ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.toLocal8Bit().constData(), 1);
  ::setenv("GST_PLUGIN_PATH_1_0", "", 1);
  ::setenv("GST_REGISTRY_1_0", dir.filePath("registry.bin").toLocal8Bit().constData(), 1);

  test::FrameCollector frames;
  auto source = makeVideoFileSource({clip.toStdString(), true}, frames.handlers());
  ASSERT_TRUE(source->start());
  ASSERT_TRUE(frames.waitForProblem(30s));
  const std::string problem = frames.problems();
  EXPECT_EQ(problem.rfind("“orange.mkv” needs a ", 0), 0u) << problem;
  EXPECT_NE(problem.find("FFMpeg v1"), std::string::npos) << problem;  // GStreamer's name for the codec
  EXPECT_NE(problem.find("gstreamer1.0-libav"), std::string::npos) << problem;
  EXPECT_EQ(problem.find('\n'), std::string::npos) << "one sentence";
  EXPECT_EQ(frames.count(), 0u);
}

}  // namespace
}  // namespace fw
