// framewell-publish as a user runs it: its command line, the demo pattern, and frames that
// ffmpeg writes into --input (through standard input), read back through the frame client.

#include "platform/sharing/Protocol.h"
#include "platform/sharing/Syphon.h"
#include "tests/support/Commands.h"
#include "tests/support/SourceReader.h"
#include "tests/support/TestSupport.h"
#include "tools/publish/Input.h"
#include "tools/publish/Patterns.h"

#include <QElapsedTimer>
#include <QFile>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace std::chrono_literals;

namespace fw {
namespace {

QString publishBin() { return test::bin("framewell-publish"); }

// Runs the program once per row and compares its exit code and a piece of its output. A refused
// command line ends with 2, an input file that cannot be opened with 1.
TEST(PublishCommandLine, AnswersHelpAndVersionAndRefusesWhatItDoesNotKnow) {
  test::processEnvironment();
  struct Case {
    QStringList args;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: framewell-publish"},
      {{"-h"}, 0, "--input FILE|-"},
      {{"--version"}, 0, "framewell-publish 1."},
      {{"--bogus"}, 2, "framewell-publish: unknown option: --bogus"},
      {{"--name"}, 2, "framewell-publish: option --name needs a value"},
      {{"--size=0x10"}, 2, "bad size: 0x10"},
      {{"--rate", "5000"}, 2, "bad rate: 5000"},
      {{"--pattern=wavy"}, 2, "unknown pattern: wavy"},
      {{"stray"}, 2, "unexpected argument: stray"},
      {{"--loop"}, 2, "--loop needs --input with a file"},
      {{"--input", "/nonexistent/in.y4m"}, 1, "cannot open /nonexistent/in.y4m: No such file"},
      // Both spellings of a value are taken: these publish their frames and end.
      {{"--frames=2", "--rate=100", "--size=4x4"}, 0, "at 4x4, 100 frames/s"},
      {{"--frames", "2", "--rate", "100", "--size", "6x2", "--pattern", "demo"}, 0, "at 6x2, 100 frames/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const test::Finished run = test::runToEnd(publishBin(), c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(c.says)) << run.output.toStdString();
    // Only usage errors are required to point to the help.
    if (c.exitCode == 2) {
      EXPECT_TRUE(run.output.contains("Try 'framewell-publish --help'."));
    }
  }
}

// Checks the text first, then the fast renderer against the per-pixel rule, and last the picture
// itself through that rule. The middle step is what makes the last one count for rendered frames
// too.
TEST(PublishPatterns, DemoShowsItsTextFrameNumberAndAMovingSquare) {
  using publish::Pattern;
  const publish::PatternColors colors;
  EXPECT_EQ(publish::demoText(42), "FRAMEWELL 000042");
  // Only the last six digits are shown: 1234567 becomes 234567.
  EXPECT_EQ(publish::demoText(1234567), "FRAMEWELL 234567");

  // The fast rendering gives every pixel that the per-pixel rule gives, at any size.
  for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1280, 720}, {97, 41}, {7, 3}, {1, 1}}) {
    // 999999 is the last frame number that fits the six digits.
    for (const std::uint64_t frame : {0, 1, 999999}) {
      std::vector<std::uint8_t> pixels;
      publish::renderPattern(Pattern::Demo, colors, w, h, frame, pixels);
      // Mismatches are counted, so a broken renderer gives one failure per size and frame instead
      // of one per pixel, which at 1280 x 720 could be 921600.
      int wrong = 0;
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          const std::uint8_t* p = pixels.data() + (std::size_t(y) * w + x) * 4;
          // The bytes lie in memory as B, G, R, A. They are packed as 0xRRGGBB to match
          // patternPixel; the alpha byte is not compared.
          const std::uint32_t got = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
          if (got != publish::patternPixel(Pattern::Demo, colors, w, h, frame, x, y)) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0) << w << "x" << h << " frame " << frame;
    }
  }

  // At 1280 x 720: the text's first letter sits at the top left and is not symmetric, so a
  // mirrored or flipped picture shows; the number and the square change from frame to frame.
  const std::uint32_t w = 1280, h = 720;
  const publish::DemoLayout layout = publish::demoLayout(w, h);
  auto pixel = [&](std::uint64_t frame, std::uint32_t x, std::uint32_t y) {
    return publish::patternPixel(Pattern::Demo, colors, w, h, frame, x, y);
  };
  // The probes below aim at the middle of a cell of s x s pixels: were s 8, s + s / 2 would be 12,
  // in the middle of the cell from 8 to 15. That keeps them off cell edges at any scale.
  const std::uint32_t s = layout.scale;
  EXPECT_EQ(pixel(0, s + s / 2, s + s / 2), 0xFFFFFFu) << "the F's stem, top left";
  EXPECT_EQ(pixel(0, 5 * s + s / 2, 2 * s + s / 2), 0x000000u) << "nothing right of the F's top bar";
  EXPECT_EQ(pixel(0, w - 1 - (s + s / 2), s + s / 2), 0x000000u) << "no F at the top right";
  // x is 1280 / 16 = 80, which is the middle of the first bar when eight equal bars of 160 share
  // the width.
  EXPECT_EQ(pixel(0, w / 16, h / 2), publish::kBarColors[0]) << "bars between the bands";
  EXPECT_EQ(pixel(0, w - 1, h / 2), publish::kBarColors[7]);
  // Rows are collected and judged after the loops, so that each changed row is reported at most
  // once.
  std::set<std::uint32_t> changedRows;
  std::uint64_t changed = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (pixel(0, x, y) != pixel(1, x, y)) {
        ++changed;
        changedRows.insert(y);
      }
    }
  }
  EXPECT_GT(changed, 0u);
  // The bars between the bands have to stay still: a changed row lies in the top band or in the
  // bottom one.
  for (const std::uint32_t y : changedRows) {
    EXPECT_TRUE(y < layout.topBand || y >= h - layout.bottomBand) << "row " << y << " changed";
  }
  // This row is the middle of the bottom band, so a change in the top band alone does not satisfy
  // it.
  EXPECT_TRUE(changedRows.count(h - layout.bottomBand + layout.bottomBand / 2)) << "the square moved";
}

// Each row is one header line with either the fields it must give or a piece of the error it must
// cause.
TEST(Y4MHeader, FieldsAreCheckedBeforeUse) {
  using publish::Chroma;
  struct Case {
    const char* line;
    const char* error;  // a piece of the error, or nullptr for a good header
    // The defaults are the expectation of a good header that leaves the field out, so short rows
    // still check the chroma, range and rate.
    std::uint32_t width = 0, height = 0;
    Chroma chroma = Chroma::C420;
    bool fullRange = false;
    std::uint32_t rateNumerator = 0;
  };
  // The rows probe the edges: 8192 passes and 8193 does not, and 4294967297 is 2^32 + 1, which
  // would wrap to a harmless 1 in 32 bits. Repeated spaces, H before W and an unknown Z field are
  // accepted, and F0:0 counts as no rate.
  const Case cases[] = {
      {"YUV4MPEG2 W640 H480 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG", nullptr, 640, 480, Chroma::C420,
       false, 30000},
      {"YUV4MPEG2 W3 H5 C422 XCOLORRANGE=FULL", nullptr, 3, 5, Chroma::C422, true},
      {"YUV4MPEG2  H2  W8 C444 I? F0:0 Zfuture", nullptr, 8, 2, Chroma::C444},
      {"YUV4MPEG2 W8192 H1 C420mpeg2", nullptr, 8192, 1},
      {"YUV4MPEG2 W8193 H1", "larger than frame sharing allows"},
      {"YUV4MPEG2 W4294967297 H1", "unusable size"},
      {"YUV4MPEG2 W-4 H1", "unusable size"},
      {"YUV4MPEG2 W0 H1", "unusable size"},
      {"YUV4MPEG2 W4x H1", "unusable size"},
      {"YUV4MPEG2 H1", "no W or H"},
      {"YUV4MPEG2 W4 H4 It", "interlaced"},
      {"YUV4MPEG2 W4 H4 Im", "interlaced"},
      {"YUV4MPEG2 W4 H4 C420p10", "colour space"},
      {"YUV4MPEG2 W4 H4 Cmono", "colour space"},
      {"YUV4MPEG2 W4 H4 C444alpha", "colour space"},
      {"YUV4MPEG2 W4 H4 F30", "frame rate"},
      {"YUV4MPEG2 W4 H4 F100000:1", "frame rate"},
      {"YUV4MPEG W4 H4", "not a YUV4MPEG2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = publish::parseY4MHeader(c.line, sharing::kMaxDimension);
    if (c.error) {
      // Has to stop the test here, because the next line reads the error, which exists only when
      // parsing failed.
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->width, c.width);
    EXPECT_EQ(got->height, c.height);
    EXPECT_EQ(got->chroma, c.chroma);
    EXPECT_EQ(got->fullRange, c.fullRange);
    // A missing rate compares as 0. Only the numerator is checked: F30000:1001 gives 30000.
    EXPECT_EQ(got->rate ? got->rate->first : 0u, c.rateNumerator);
  }
}

// A picture of 2 x 2 blocks of eight colours, given as Y'CbCr so that every chroma layout holds
// it exactly; `rgb` is what a BT.601 decoder makes of it.
struct Colour {
  std::uint8_t y, u, v;
};
// The first two are black and white in limited range: bt601 turns luma 16 into 0 and 235 into 255,
// and chroma 128 adds nothing.
constexpr Colour kBlocks[8] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240},  {145, 54, 34},
                               {41, 240, 110}, {210, 16, 146},  {170, 166, 16}, {106, 202, 222}};

// Numbers the blocks row by row and repeats the colours after eight. The width is rounded up so
// that an odd one keeps its narrow last block: at width 7 there are 4 across, and pixel (5, 3)
// lies in block 1 * 4 + 2 = 6.
const Colour& blockAt(std::uint32_t x, std::uint32_t y, std::uint32_t width) {
  const std::uint32_t across = (width + 1) / 2;
  return kBlocks[((y / 2) * across + x / 2) % 8];
}

// Returns 0xRRGGBB. The colour {81, 90, 240} in limited range gives about 254.4, -0.5 and -1.0, so
// 0xFE0000 after clamping; in full range it gives 0xEE0E0E. The gap is wider than the test's
// tolerance, so a mixed-up range shows.
std::uint32_t bt601(const Colour& c, bool fullRange) {
  const double y = fullRange ? c.y : 1.164 * (c.y - 16), u = c.u - 128.0, v = c.v - 128.0;
  const double r = fullRange ? y + 1.402 * v : y + 1.596 * v;
  const double g = fullRange ? y - 0.344 * u - 0.714 * v : y - 0.391 * u - 0.813 * v;
  const double b = fullRange ? y + 1.772 * u : y + 2.018 * u;
  // Clamps before the cast, as a negative value would turn into a huge unsigned one and spill over
  // the other channels.
  auto clamp = [](double x) { return std::uint32_t(std::lround(std::min(255.0, std::max(0.0, x)))); };
  return clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

// The planes of the block picture in the layout of ffmpeg's pixel format `format`.
QByteArray planes(const QString& format, std::uint32_t w, std::uint32_t h) {
  // A format that is neither of these two is laid out as 4:2:2: half the width, full height.
  const bool c420 = format == "yuv420p", c444 = format == "yuv444p";
  // Chroma sizes round up: 7 x 5 in yuv420p has planes of 4 x 3, so the picture takes 35 + 12 + 12
  // = 59 bytes.
  const std::uint32_t cw = c444 ? w : (w + 1) / 2, ch = c420 ? (h + 1) / 2 : h;
  QByteArray out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) out += char(blockAt(x, y, w).y);
  // The whole U plane comes before the V plane.
  for (const bool isU : {true, false}) {
    for (std::uint32_t y = 0; y < ch; ++y) {
      for (std::uint32_t x = 0; x < cw; ++x) {
        // Maps a chroma sample back to the top left pixel it covers. Blocks are 2 x 2 and start at
        // even positions, so the pixels that share a sample have one colour and nothing needs
        // averaging.
        const Colour& c = blockAt(c444 ? x : x * 2, c420 ? y * 2 : y, w);
        out += char(isU ? c.u : c.v);
      }
    }
  }
  return out;
}

// Sends one known picture from ffmpeg through a fifo into the publisher's standard input, and
// compares what a reader of the published source receives with values computed here.
TEST(PublishInput, FfmpegPicturesArriveWithTheirPixels) {
  test::processEnvironment();
  struct Case {
    const char* name;
    const char* pixFmt;  // what ffmpeg reads and writes
    bool y4m;
    bool fullRange;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"raw-bgra", "bgra", false, false, 10, 6},     {"y4m-420", "yuv420p", true, false, 8, 4},
      {"y4m-420-odd", "yuv420p", true, false, 7, 5}, {"y4m-422", "yuv422p", true, false, 8, 4},
      {"y4m-444", "yuv444p", true, false, 8, 4},     {"y4m-444-full", "yuv444p", true, true, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const QString fifo = dir.filePath("frames");
    // Opening a fifo waits for the other side, so it does not matter which of ffmpeg and the shell
    // gets there first.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QByteArray picture;
    if (c.y4m) {
      picture = planes(c.pixFmt, c.width, c.height);
    } else {
      for (std::uint32_t i = 0; i < c.width * c.height; ++i) {
        // Each channel steps by a different amount, so swapped channels or shifted pixels show up
        // as wrong values. The cast keeps the low byte: for i = 59, 413 becomes 157.
        picture += char(i * 7);
        picture += char(i * 13 + 1);
        picture += char(i * 29 + 2);
        picture += char(0xFF);
      }
    }
    QFile in(dir.filePath("picture"));
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write(picture);
    in.close();

    const QString size = QStringLiteral("%1x%2").arg(c.width).arg(c.height);
    // The picture repeats without end at its own rate, so frames still arrive when the reader
    // attaches, however late that is.
    QStringList ffmpeg{"-loglevel", "error",  "-re", "-stream_loop", "-1",         "-f", "rawvideo",
                       "-pix_fmt",  c.pixFmt, "-s",  size,           "-framerate", "30"};
    if (c.fullRange)
      ffmpeg << "-color_range"
             << "pc";
    ffmpeg << "-i" << in.fileName() << "-f" << (c.y4m ? "yuv4mpegpipe" : "rawvideo") << "-pix_fmt"
           << c.pixFmt;
    // ffmpeg applies options to the next file named, so the range given before -i covers the input
    // only and has to be repeated for the output.
    if (c.fullRange)
      ffmpeg << "-color_range"
             << "pc";
    // The fifo already exists, and without -y ffmpeg would not write to an existing path.
    ffmpeg << "-y" << fifo;
    test::ChildProcess writer("/usr/bin/ffmpeg", ffmpeg);
    const QString id = QStringLiteral("input-%1").arg(c.name);
    // exec puts the publisher in the shell's place, so the child process held here is the
    // publisher itself.
    QString command = "exec " + publishBin() + " --input - --id " + id;
    // Raw frames carry no header, so size and rate have to come from the command line.
    if (!c.y4m) command += " --size " + size + " --rate 30";
    test::ChildProcess publisher("/bin/sh", {"-c", command + " < " + fifo});
    // The reader may look for the source only once it is published.
    ASSERT_TRUE(publisher.waitForOutput("publishing", 10s))
        << publisher.standardError().toStdString() << writer.standardError().toStdString();
    EXPECT_TRUE(publisher.standardOutput().contains("at " + size));

    test::SourceReader reader(id);
    ASSERT_TRUE(reader.ok()) << "no GL context (run under Xvfb)";
    const auto got = reader.waitForFrame(10s);
    ASSERT_TRUE(got) << publisher.standardError().toStdString();
    ASSERT_EQ(got->width, c.width);
    ASSERT_EQ(got->height, c.height);
    int wrong = 0;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint32_t have = got->rgb(x, y);
        if (!c.y4m) {
          // Raw BGRA is published byte for byte.
          const auto* p = reinterpret_cast<const std::uint8_t*>(picture.constData()) + (y * c.width + x) * 4;
          const std::uint32_t want = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
          // All mismatches are counted, but only the first three are printed.
          if (have != want && ++wrong <= 3) ADD_FAILURE() << x << "," << y << ": " << std::hex << have;
          continue;
        }
        // libyuv's fixed-point BT.601 is within a few levels of the exact one.
        const std::uint32_t want = bt601(blockAt(x, y, c.width), c.fullRange);
        for (int shift : {0, 8, 16}) {
          // Channels are compared one at a time, so that a small error in one cannot carry into
          // the next. The break counts a pixel once, even if several channels are off.
          if (std::abs(int(have >> shift & 0xFF) - int(want >> shift & 0xFF)) > 3) {
            if (++wrong <= 3) ADD_FAILURE() << x << "," << y << ": " << std::hex << have << " not " << want;
            break;
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PublishInput, APipeGoesNoFasterThanItsRate) {
  // Ten frames that are all in the pipe at once go out no faster than the header's rate, or
  // --rate's: nine periods at least from the first to the last (a lower bound, which no busy
  // machine can undercut).
  test::processEnvironment();
  test::TempDir dir;
  // Width 3, height 2 and three full planes make 18 bytes a frame.
  const QByteArray frame(3 * 2 * 3, '\x80');
  QByteArray y4m = "YUV4MPEG2 W3 H2 F10:1 C444\n";
  for (int i = 0; i < 10; ++i) y4m += "FRAME\n" + frame;
  QFile file(dir.filePath("frames.y4m"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(y4m);
  file.close();
  // Nine periods of 100 ms make 900 for the header's F10:1; at 20 frames a second they are 50 ms
  // each and make 450.
  const struct {
    const char* args;
    qint64 atLeastMs;
  } cases[] = {{"", 900}, {"--rate 20", 450}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Started before the process, so its start-up time is included; that can only lengthen the
    // measurement and does not weaken the lower bound.
    QElapsedTimer timer;
    timer.start();
    // Goes through cat so that standard input is a pipe and not the file itself. Each run has its
    // own id, paced-1 and paced-2.
    test::ChildProcess publisher(
        "/bin/sh", {"-c", "cat " + file.fileName() + " | exec " + publishBin() + " --input - --id paced-" +
                              QString::number(++n) + " " + c.args});
    ASSERT_EQ(publisher.wait(20s), std::optional<int>(0)) << publisher.standardError().toStdString();
    EXPECT_GE(timer.elapsed(), c.atLeastMs);
    EXPECT_TRUE(publisher.standardOutput().contains("10 frames published"))
        << publisher.standardOutput().toStdString();
  }
}

// Feeds whole, cut and malformed inputs to the publisher. Input that ends at a frame boundary is a
// normal end with 0, bad input ends with 1 and a wrong command line with 2.
TEST(PublishInput, EndOfInputWithdrawsAndBadInputEndsWithOneLine) {
  test::processEnvironment();
  test::TempDir dir;
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* args;
    int exitCode;
    const char* says;  // on standard error; nullptr: nothing there
  };
  const QByteArray frame444(3 * 2 * 3, '\x80');
  // The byte counts in the messages follow from the frame sizes: 3 * 2 * 3 = 18 for the 4:4:4
  // frames and 2 * 2 * 4 = 16 for raw ones, so 19 raw bytes are one frame and 3 bytes of the
  // second. Text after FRAME is allowed. A header without frames is a normal end, whereas no bytes
  // at all is an error.
  const Case cases[] = {
      {"two whole frames", "YUV4MPEG2 W3 H2 C444\nFRAME\n" + frame444 + "FRAME Ixyz\n" + frame444, "", 0,
       nullptr},
      {"raw frames", QByteArray(2 * 2 * 4 * 3, '\x40'), "--size 2x2 --rate 50", 0, nullptr},
      {"no frames", "YUV4MPEG2 W3 H2 C444\n", "", 0, nullptr},
      {"frame cut short", "YUV4MPEG2 W3 H2 C444\nFRAME\n" + frame444.left(5), "", 1,
       "standard input: the input ends inside frame 1 (5 of 18 bytes)"},
      {"raw frame cut short", QByteArray(2 * 2 * 4 + 3, '\x40'), "--size 2x2 --rate 50", 1,
       "standard input: the input ends inside frame 2 (3 of 16 bytes)"},
      {"bad frame marker", "YUV4MPEG2 W3 H2 C444\nFRAME\n" + frame444 + "FRAMX\n" + frame444, "", 1,
       "frame 2 does not begin with a FRAME line"},
      {"header without end", "YUV4MPEG2 W3 H2 " + QByteArray(5000, 'X'), "", 1, "no end of line"},
      {"too large", "YUV4MPEG2 W10000 H10000\n", "", 1, "larger than frame sharing allows"},
      {"interlaced", "YUV4MPEG2 W4 H4 Ib\n", "", 1, "interlaced pictures are not supported"},
      {"not y4m", "P6 4 4 255\n", "", 1, "the input is not YUV4MPEG2"},
      {"empty", "", "", 1, "the input is empty"},
      {"raw without a rate", QByteArray(16, '\x40'), "--size 2x2", 2, "raw BGRA input needs --rate"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir.filePath(QString::number(++n));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(c.bytes);
    out.close();
    // A separate id for each case, so the check for a leftover source cannot be confused by an
    // earlier run.
    const QString id = QStringLiteral("bad-%1").arg(n);
    test::ChildProcess publisher(
        "/bin/sh", {"-c", "exec " + publishBin() + " --input - --id " + id + " " + c.args + " < " + file});
    ASSERT_EQ(publisher.wait(10s), std::optional<int>(c.exitCode)) << publisher.standardError().toStdString();
    const QString errors = publisher.standardError();
    if (c.says) {
      EXPECT_TRUE(errors.startsWith("framewell-publish: ") && errors.contains(c.says))
          << errors.toStdString();
      // Usage errors are left out because they also print the hint about --help.
      if (c.exitCode == 1) {
        EXPECT_EQ(errors.count('\n'), 1) << "one line: " << errors.toStdString();
      }
    } else {
      EXPECT_EQ(errors, QString()) << errors.toStdString();
    }
    // Checked after failures as well as after normal ends.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(sharing::sourcesFolderPath()) + "/" + id + ".json"))
        << "the source is withdrawn when the program ends";
  }
}

}  // namespace
}  // namespace fw
