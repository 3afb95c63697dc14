// The installed publisher library through its C interface: what it exports, how it refuses bad
// input, that its service thread answers readers while nobody publishes, and the C example
// compiled against an installed prefix with pkg-config, read back through the frame client.

#include "framewell/publisher.h"

#include "platform/sharing/Syphon.h"
#include "tests/support/Commands.h"
#include "tests/support/SourceReader.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace fw {
namespace {

// Compares the whole id against the directory's servers at the moment of the call. A publisher
// comes and goes in that list with some delay, so the tests poll this through waitUntil rather
// than ask once.
bool listed(const QString& id) {
  for (const ServerDescription& d : SyphonServerDirectory::sharedDirectory().servers()) {
    if (d.value(SyphonServerDescriptionUUIDKey).toString() == id) return true;
  }
  return false;
}

// A w x h picture whose pixel (x, y) is red x, green y, blue `blue`, rows `stride` bytes apart.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint32_t stride, std::uint8_t blue) {
  // The stride must be at least w * 4, or the last row would be written past the end of the
  // buffer. Bytes beyond the pixels keep 0x77: with w 16 and stride 80, those are bytes 64 to 79
  // of each row.
  std::vector<std::uint8_t> p(std::size_t(stride) * h, 0x77);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.data() + std::size_t(y) * stride + x * 4;
      // The bytes lie in memory as blue, green, red, alpha. Red and green wrap at 256, so the
      // pixel at x 300 has red 44.
      px[0] = blue;
      px[1] = std::uint8_t(y);
      px[2] = std::uint8_t(x);
      px[3] = 0xFF;
    }
  }
  return p;
}

// Counts pixels of `got` that differ from the gradient with blue `blue`.
int gradientErrors(const test::Picture& got, std::uint8_t blue) {
  int wrong = 0;
  for (std::uint32_t y = 0; y < got.height; ++y) {
    for (std::uint32_t x = 0; x < got.width; ++x) {
      // The masks repeat the wrap of picture(). For x 300, y 5 and blue 10 the wanted value is
      // 0x2C050A.
      const std::uint32_t want = (x & 0xFF) << 16 | (y & 0xFF) << 8 | blue;
      // The right side of && runs only for a wrong pixel, so every mismatch is counted but only
      // the first three are reported. A picture that is wrong all over does not flood the log.
      if (got.rgb(x, y) != want && ++wrong <= 3) {
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got.rgb(x, y) << " not " << want;
      }
    }
  }
  return wrong;
}

TEST(PublisherLibrary, ExportsOnlyItsCInterfaceUnderAVersionedName) {
  const QString library = QStringLiteral(FRAMEWELL_PUBLISHER_LIBRARY);
  // For a defined symbol nm prints address, type and name, which is why each line must split into
  // three fields.
  const test::Finished symbols = test::runToEnd("nm", {"-D", "--defined-only", library});
  ASSERT_EQ(symbols.exitCode, 0) << symbols.output.toStdString();
  int functions = 0;
  for (const QString& line : symbols.output.split('\n', Qt::SkipEmptyParts)) {
    const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(fields.size(), 3) << line.toStdString();
    if (fields[1] == "A") continue;  // the version node
    EXPECT_TRUE(fields[2].startsWith("fw_")) << "exported by accident: " << line.toStdString();
    // Two at signs mark the default version of a symbol, the one the linker binds new programs to.
    EXPECT_TRUE(fields[2].endsWith("@@FRAMEWELL_PUBLISHER_1")) << line.toStdString();
    ++functions;
  }
  // Without a minimum, a library that exports nothing would pass the loop above unchecked.
  EXPECT_GE(functions, 4);
  const test::Finished headers = test::runToEnd("objdump", {"-p", library});
  // The newline at the end of the pattern rejects a longer name such as one ending in .so.1.2.
  // Programs linked against the library record this name and look for it when they start.
  EXPECT_TRUE(headers.output.contains(QRegularExpression(R"(SONAME\s+libframewell-publisher\.so\.1\n)")))
      << headers.output.toStdString();
}

TEST(PublisherLibrary, RefusesBadInputWithACodeOrAText) {
  test::processEnvironment();
  char* error = nullptr;
  for (const char* id : {"../escape", ".hidden", "has space", "x/y"}) {
    SCOPED_TRACE(id);
    // A refusal returns null and leaves a text that the caller must release with fw_string_free.
    // The pointer is reset after each round, so the next check for a text cannot pass on an old
    // one.
    EXPECT_EQ(fw_publisher_new_with_id("Bad", "test", id, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("id"), std::string::npos) << error;
    fw_string_free(error);
    error = nullptr;
  }
  const std::string longName(1025, 'n');
  EXPECT_EQ(fw_publisher_new(longName.c_str(), "test", nullptr), nullptr) << "a NULL error is allowed";
  // C0 AF spells the slash, 0x2F, in two bytes where UTF-8 allows only the one-byte form.
  EXPECT_EQ(fw_publisher_new("Bad", "\xC0\xAF", &error), nullptr) << "an overlong UTF-8 form";
  fw_string_free(error);
  error = nullptr;

  fw_publisher* publisher = fw_publisher_new_with_id("Good", "test", "lib-good", &error);
  ASSERT_NE(publisher, nullptr) << error;
  EXPECT_STREQ(fw_publisher_id(publisher), "lib-good");
  // The first publisher is still alive and holds the id, so the second one is refused. This has to
  // run before the first is freed.
  EXPECT_EQ(fw_publisher_new_with_id("Twin", "test", "lib-good", &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error).find("already"), std::string::npos) << error;
  fw_string_free(error);
  error = nullptr;

  // One buffer of 320 bytes serves all cases: read as 16 pixels wide, each row of 80 bytes has 16
  // bytes of padding; read as 20 wide, it has none. A stride of 63 is one byte short of 16 pixels.
  // The too-wide case claims far more than the buffer holds, so it must be refused before any
  // pixel is read.
  const auto pixels = picture(16, 4, 80, 0);
  struct Case {
    const char* what;
    fw_publisher* publisher;
    const std::uint8_t* pixels;
    std::uint32_t width, height, stride;
    int result;
  };
  const Case cases[] = {
      {"no publisher", nullptr, pixels.data(), 16, 4, 80, FW_ERROR_ARGUMENT},
      {"no pixels", publisher, nullptr, 16, 4, 80, FW_ERROR_ARGUMENT},
      {"no width", publisher, pixels.data(), 0, 4, 80, FW_ERROR_ARGUMENT},
      {"no height", publisher, pixels.data(), 16, 0, 80, FW_ERROR_ARGUMENT},
      {"too wide", publisher, pixels.data(), FW_MAX_DIMENSION + 1, 1, (FW_MAX_DIMENSION + 1) * 4,
       FW_ERROR_ARGUMENT},
      {"stride short of a row", publisher, pixels.data(), 16, 4, 63, FW_ERROR_ARGUMENT},
      {"padded rows", publisher, pixels.data(), 16, 4, 80, FW_OK},
      {"packed rows", publisher, pixels.data(), 20, 4, 80, FW_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fw_publisher_publish_bgra(c.publisher, c.pixels, c.width, c.height, c.stride), c.result)
        << c.what;
  }
  // The byte FF occurs nowhere in valid UTF-8. This refusal comes with a text to free, while a
  // null publisher yields the argument code.
  EXPECT_EQ(fw_publisher_set_name(publisher, "\xFF", &error), FW_ERROR_FAILED);
  ASSERT_NE(error, nullptr);
  fw_string_free(error);
  EXPECT_EQ(fw_publisher_set_name(nullptr, "x", nullptr), FW_ERROR_ARGUMENT);
  fw_publisher_free(publisher);
  // Both release functions must accept null and do nothing.
  fw_publisher_free(nullptr);
  fw_string_free(nullptr);
}

TEST(PublisherLibrary, ServiceThreadAnswersReadersWhileNobodyPublishes) {
  test::processEnvironment();
  char* error = nullptr;
  fw_publisher* publisher = fw_publisher_new_with_id("Quiet", "test", "lib-quiet", &error);
  ASSERT_NE(publisher, nullptr) << error;
  ASSERT_TRUE(test::waitUntil([] { return listed("lib-quiet"); }, 5s));

  test::SourceReader reader("lib-quiet");
  ASSERT_TRUE(reader.ok()) << "no GL context (run under Xvfb)";
  // Nothing has been published: only the library's own thread can have accepted the reader.
  ASSERT_TRUE(test::waitUntil([&] { return fw_publisher_reader_count(publisher) == 1; }, 5s));

  // Frames far apart, each taken by the reader, the slot handed back in between.
  for (std::uint8_t blue : {10, 20, 30, 40, 50}) {
    SCOPED_TRACE(int(blue));
    const auto pixels = picture(40, 12, 40 * 4, blue);
    std::optional<test::Picture> got;
    // The reader's greeting may still be on its way when the first frame goes out.
    ASSERT_TRUE(test::waitUntil(
        [&] {
          EXPECT_EQ(fw_publisher_publish_bgra(publisher, pixels.data(), 40, 12, 40 * 4), FW_OK);
          // The lowest byte of the first pixel is its blue. The five rounds use different blues,
          // so a frame left from an earlier round is not taken for this one. If none arrives
          // within 100 ms, the same picture is published again, for up to 5 seconds.
          got =
              reader.waitForFrame(100ms, [&](const test::Picture& p) { return (p.argb[0] & 0xFF) == blue; });
          return got.has_value();
        },
        5s));
    EXPECT_EQ(got->width, 40u);
    EXPECT_EQ(got->height, 12u);
    EXPECT_EQ(gradientErrors(*got, blue), 0);
  }
  EXPECT_EQ(fw_publisher_frames_missed(publisher), 0u) << "a reader that keeps up never misses a frame";

  // Renaming leaves the id alone, so the check after the free can still look for lib-quiet. The
  // reader is still in scope when the publisher is freed.
  EXPECT_EQ(fw_publisher_set_name(publisher, "Renamed", nullptr), FW_OK);
  EXPECT_TRUE(test::waitForSourceNamed("Renamed", 5s));
  fw_publisher_free(publisher);
  EXPECT_TRUE(test::waitUntil([] { return !listed("lib-quiet"); }, 5s)) << "freeing withdraws the source";
}

TEST(PublisherLibrary, CExampleBuiltAgainstAnInstalledPrefixPublishesItsGradient) {
  test::processEnvironment();
  test::TempDir prefix;
  const test::Finished install = test::installBuild(prefix.path());
  ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();

  const QString libdir = prefix.filePath(FRAMEWELL_LIBDIR);
  // pkg-config searches this folder before its default ones, so a copy installed on the system
  // does not win over the one under test.
  const QString pcPath = "PKG_CONFIG_PATH=" + libdir + "/pkgconfig";
  const test::Finished flags =
      test::runToEnd("pkg-config", {"--cflags", "--libs", "framewell-publisher"}, {pcPath});
  ASSERT_EQ(flags.exitCode, 0) << flags.output.toStdString();
  const QStringList words = flags.output.simplified().split(' ');
  // The first word is expected to be the include flag, and mid(2) drops its -I. cleanPath folds
  // any parent steps, so a path like lib/pkgconfig/../../include compares equal to include.
  EXPECT_EQ(QDir::cleanPath(words.value(0).mid(2)), prefix.filePath("include"))
      << "the prefix follows the installed file: " << flags.output.toStdString();

  const QString source = prefix.filePath(FRAMEWELL_DOCDIR "/examples/publish-gradient.c");
  const QString program = prefix.filePath("publish-gradient");
  QStringList compile{source, "-o", program};
  // The library flags follow the source file because a linker may drop a library named before the
  // code that uses it.
  compile += words;
  // As docs/publishing.md builds it for a prefix outside the linker's search path: the
  // library's folder recorded in the program, nothing set when it runs.
  const test::Finished pcLibdir =
      test::runToEnd("pkg-config", {"--variable=libdir", "framewell-publisher"}, {pcPath});
  ASSERT_EQ(pcLibdir.exitCode, 0) << pcLibdir.output.toStdString();
  compile << "-Wl,-rpath," + pcLibdir.output.trimmed();
  const QString sanitize = FRAMEWELL_SANITIZE_FLAGS;
  // An empty string would still reach the compiler as an argument of its own.
  if (!sanitize.isEmpty()) compile << sanitize;
  const test::Finished built = test::runToEnd(FRAMEWELL_C_COMPILER, compile);
  ASSERT_EQ(built.exitCode, 0) << built.output.toStdString();

  // With the variable emptied, the loader has to find the library through the folder recorded at
  // link time, not through the caller's environment.
  test::ChildProcess example(program, {"Installed gradient"}, {"LD_LIBRARY_PATH="});
  ASSERT_TRUE(example.waitForOutput("publishing", 10s)) << example.standardError().toStdString();
  // The test does not pass an id to the example, so it reads the one the program prints and finds
  // the source by that.
  const QRegularExpressionMatch said =
      QRegularExpression(R"(publishing "Installed gradient" as (\S+))").match(example.standardOutput());
  ASSERT_TRUE(said.hasMatch()) << example.standardOutput().toStdString();
  const QString id = said.captured(1);

  test::SourceReader reader(id);
  ASSERT_TRUE(reader.ok()) << "no GL context (run under Xvfb)";
  const auto got = reader.waitForFrame(10s);
  ASSERT_TRUE(got) << example.standardError().toStdString();
  EXPECT_EQ(got->width, 320u);
  EXPECT_EQ(got->height, 180u);
  // The blue of the frame that happens to arrive is unknown, so it is taken from the first pixel
  // and all others must match it. At 320 pixels wide, red wraps once: x 319 has red 63.
  EXPECT_EQ(gradientErrors(*got, std::uint8_t(got->argb[0])), 0) << "one frame's blue, red x, green y";

  example.signal(SIGTERM);
  // An unhandled SIGTERM would kill the process, so exit code 0 shows that the example caught it
  // and ended by itself.
  EXPECT_EQ(example.wait(10s), std::optional<int>(0)) << example.standardError().toStdString();
  EXPECT_TRUE(example.standardOutput().contains(" frames, ")) << example.standardOutput().toStdString();
  EXPECT_TRUE(test::waitUntil([&] { return !listed(id); }, 5s)) << "the example withdrew its source";
}

}  // namespace
}  // namespace fw
