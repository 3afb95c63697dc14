// Measures what the GL output road pays per frame for re-preparing the view's GL objects: a
// preparation followed by the output render of a 1280 x 720 frame, against the output render
// alone and against a memcpy of the frame's BGRA bytes, both in the same process. The parent
// runs one child with Mesa's shader cache warm and one with it disabled, and prints both and
// their ratios.
#include "output/stage/OutputRender.h"
#include "view/SimpleImageView.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// With 60 samples, median() returns index 30 of the sorted values, the upper of the two middle
// ones.
constexpr int kRounds = 60;

// Source image for the benchmark: one opaque, single-coloured rectangle texture, uploaded once so
// that no upload falls inside the timed loop.
class Frame : public fw::SyphonImage {
 public:
  // The raw GL calls act on whichever context is current, so the caller must have made this one
  // current first.
  explicit Frame(const std::shared_ptr<fw::GLContext>& context) {
    // As a packed BGRA value, 0xFF336699 has alpha FF in its top byte, then red 33, green 66 and
    // blue 99.
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(kWidth) * kHeight, 0xFF336699u);
    auto* f = context->functions();
    GLuint name = 0;
    f->glGenTextures(1, &name);
    texture_ = fw::GLTexture(context, name);
    f->glBindTexture(GL_TEXTURE_RECTANGLE, name);
    f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA,
                    GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
    f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  }
  GLuint textureName() const override { return texture_.get(); }
  fw::FrameSize textureSize() const override { return {kWidth, kHeight}; }

 private:
  fw::GLTexture texture_;
};

// Takes the samples by value, so sorting leaves the caller's order alone. The vector must not be
// empty, since v[0] is read even for size 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Prints "<preparation ms> <first render after it ms> <render ms> <memcpy ms>", medians over
// kRounds.
int measure() {
  fw::SimpleImageView view;
  auto context = view.openGLContext();
  // The context has to be current before Frame and the texture and framebuffer calls below can
  // work.
  if (!context || !context->makeCurrent()) {
    std::fprintf(stderr, "framewell-bench-view-prepare: no GL context (run under a display)\n");
    return 1;
  }
  auto* f = context->functions();
  const auto frame = std::make_shared<Frame>(context);
  bool failed = false;
  // The callback only sets a flag, which is read after the loop. The flag is declared before
  // output, so it outlives the reference held here.
  fw::OutputRender output(fw::builtInShaderSources(), [&] { failed = true; });
  GLuint texture = 0, framebuffer = 0;
  f->glGenTextures(1, &texture);
  f->glBindTexture(GL_TEXTURE_2D, texture);
  // A null pointer reserves storage without uploading pixels; the texture serves only as the
  // framebuffer's colour target.
  f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  nullptr);
  f->glGenFramebuffers(1, &framebuffer);
  f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // 1280 * 4 gives 5120 bytes a row, so the buffer below holds 5120 * 720 = 3,686,400 bytes.
  const std::uint32_t rowBytes = kWidth * 4;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rowBytes) * kHeight);
  const auto render = [&] {
    output.RenderCurrentImageIntoFBO(frame.get(), false, framebuffer, pixels.data(),
                                     static_cast<std::uint32_t>(pixels.size()), rowBytes);
  };
  // One untimed preparation and render first, so that one-time setup costs stay out of the
  // samples.
  output.prepareOpenGL(context);
  render();

  using Clock = std::chrono::steady_clock;
  std::vector<double> preparation, firstRender, renderOnly, copy;
  // The vector is zero-filled here, so its memory has been written once before the first timed
  // memcpy.
  std::vector<std::uint8_t> copied(pixels.size());
  const auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  // Neighbouring intervals share a time stamp, so nothing goes unmeasured between steps. Samples
  // are stored only after t4, which keeps vector growth out of the timings.
  for (int i = 0; i < kRounds; ++i) {
    const auto t0 = Clock::now();
    output.prepareOpenGL(context);
    const auto t1 = Clock::now();
    render();  // the first draw with the new program pays for its code generation
    const auto t2 = Clock::now();
    // The same render with no preparation before it: the baseline that perFrameCost() subtracts.
    render();
    const auto t3 = Clock::now();
    std::memcpy(copied.data(), pixels.data(), pixels.size());
    const auto t4 = Clock::now();
    preparation.push_back(ms(t0, t1));
    firstRender.push_back(ms(t1, t2));
    renderOnly.push_back(ms(t2, t3));
    copy.push_back(ms(t3, t4));
  }
  f->glDeleteFramebuffers(1, &framebuffer);
  f->glDeleteTextures(1, &texture);
  // Figures from a failed preparation are not printed; the exit code 1 makes runChild() return
  // false in the parent.
  if (failed) {
    std::fprintf(stderr, "framewell-bench-view-prepare: preparation failed\n");
    return 1;
  }
  // runChild() parses these four numbers in this order, so the format strings must change
  // together. Errors go to stderr to keep stdout parseable.
  std::printf("%.3f %.3f %.3f %.3f\n", median(preparation), median(firstRender), median(renderOnly),
              median(copy));
  return 0;
}

struct Figures {
  double preparation = 0, firstRender = 0, render = 0, copy = 0;
  // A frame is rendered either way, so one plain render is taken off: 2.0 preparation + 1.5 first
  // render - 0.5 render = 3.0 ms added.
  double perFrameCost() const { return preparation + firstRender - render; }
};

// Blocks until the child ends, for at most 120 s. It succeeds only with exit code 0 and all four
// numbers parsed; after a failed parse, out may be partly filled.
bool runChild(const QString& self, const QProcessEnvironment& env, Figures& out) {
  QProcess child;
  child.setProcessEnvironment(env);
  // The child's stderr goes straight to the parent's, so its messages stay visible and out of the
  // parsed output.
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(self, {QStringLiteral("--measure")});
  if (!child.waitForFinished(120000) || child.exitCode() != 0) return false;
  return std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf %lf %lf", &out.preparation,
                     &out.firstRender, &out.render, &out.copy) == 4;
}

void print(const char* what, const Figures& f) {
  std::printf(
      "  %-22s prepareOpenGL %7.3f, first render %7.3f, render %6.3f, memcpy %6.3f; added per frame %7.3f "
      "(x%.2f a render, x%.1f a memcpy)\n",
      what, f.preparation, f.firstRender, f.render, f.copy, f.perFrameCost(), f.perFrameCost() / f.render,
      f.perFrameCost() / f.copy);
}

}  // namespace

int main(int argc, char** argv) {
  // Read before QApplication is constructed, because that may remove arguments it recognises from
  // argv.
  const bool child = argc > 1 && std::strcmp(argv[1], "--measure") == 0;
  QApplication app(argc, argv);
  if (child) return measure();

  // A new, empty directory keeps shaders cached by earlier runs out of the result; it is removed
  // when main() returns.
  QTemporaryDir cache;
  QProcessEnvironment warm = QProcessEnvironment::systemEnvironment();
  // A value inherited from the caller's environment would otherwise disable the cache in the warm
  // runs too.
  warm.remove(QStringLiteral("MESA_SHADER_CACHE_DISABLE"));
  warm.insert(QStringLiteral("MESA_SHADER_CACHE_DIR"), cache.path());
  // Copied from warm, so the two environments differ in this one variable.
  QProcessEnvironment cold = warm;
  cold.insert(QStringLiteral("MESA_SHADER_CACHE_DISABLE"), QStringLiteral("true"));

  const QString self = QCoreApplication::applicationFilePath();
  // Both warm runs write to warmFigures, so the second run's numbers replace the first's. The ||
  // chain stops at the first child that fails.
  Figures warmFigures, coldFigures;
  // The first child fills the fresh cache; the second measures with it warm.
  if (!runChild(self, warm, warmFigures) || !runChild(self, warm, warmFigures) ||
      !runChild(self, cold, coldFigures)) {
    std::fprintf(stderr, "framewell-bench-view-prepare: a measuring run failed\n");
    return 1;
  }
  std::printf(
      "Re-preparation before the output render of a %dx%d frame (GL road), medians of %d, ms; memcpy of the "
      "frame's BGRA bytes in the same process\n",
      kWidth, kHeight, kRounds);
  print("shader cache warm:", warmFigures);
  print("shader cache disabled:", coldFigures);
  std::printf("  added cost, disabled / warm: %.1f\n",
              coldFigures.perFrameCost() / warmFigures.perFrameCost());
  return 0;
}
