#include "output/stage/OutputStage.h"

#include "platform/foundation/SystemLog.h"
#include "platform/video/Convert.h"

#include <QByteArray>

#include <cmath>
#include <cstring>
#include <limits>

namespace fw {

namespace {

// Rows of whole 64-byte lines keep libyuv's vector loads and stores on aligned addresses.
constexpr std::size_t kBufferAlignment = 64;

// Bytes per row rounded up to 16, without the 32-bit wrap.
std::uint64_t roundedRow(std::uint32_t width, std::uint64_t bytesPerPixel) {
  return (std::uint64_t(width) * bytesPerPixel + 15u) & ~std::uint64_t(15);
}

// rowBytes x height when it fits in 32 bits.
std::optional<std::uint32_t> size32(std::uint64_t rowBytes, std::uint32_t height) {
  const std::uint64_t size = rowBytes * height;  // below 2^35 x 2^32: no 64-bit overflow
  if (size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return std::uint32_t(size);
}

// The 2vuy buffer goes to the clients even when no conversion has filled it yet (a failed
// wrapper or session on the first frame): they get black rather than whatever the heap held.
void fillBlack2vuy(std::uint8_t* buffer, std::uint32_t size) {
  static constexpr std::uint8_t kBlack[4] = {128, 16, 128, 16};  // Cb, Y'0, Cr, Y'1
  for (std::uint32_t i = 0; i + 4 <= size; i += 4) std::memcpy(buffer + i, kBlack, 4);
}

}  // namespace

OutputRoad outputRoadFromEnvironment() {
  const QByteArray road = qgetenv("FRAMEWELL_OUTPUT_ROAD");
  if (road == "gl") return OutputRoad::GL;
  if (!road.isEmpty() && road != "direct") {
    systemLog(
        QStringLiteral(
            "Framewell: FRAMEWELL_OUTPUT_ROAD=%1 is neither \"direct\" nor \"gl\"; the direct road is used")
            .arg(QString::fromLocal8Bit(road)));
  }
  return OutputRoad::Direct;
}

namespace {

OutputStageDependencies withDefaults(OutputStageDependencies d) {
  if (d.conversionThreads <= 0) d.conversionThreads = defaultConversionThreads();
  if (!d.wrap) d.wrap = PixelBuffer::createWithBytes;
  if (!d.makeSession)
    d.makeSession = [](ConversionPool* pool) { return std::make_unique<PixelTransferSession>(pool); };
  if (!d.render) d.render = std::make_shared<OutputRender>();
  return d;
}

}  // namespace

OutputStage::OutputStage(OutputStageDependencies dependencies)
    : dependencies_(withDefaults(std::move(dependencies))), pool_(dependencies_.conversionThreads) {}

OutputStage::~OutputStage() {
  DisposeFBO();
  if (vtPixelTransferSessionRef_) {
    vtPixelTransferSessionRef_->invalidate();
    vtPixelTransferSessionRef_.reset();
  }
}

void OutputStage::CreateFBO(const SyphonClient& client, std::uint32_t w, std::uint32_t h) {
  CreateFBO(client.context(), w, h);
}

void OutputStage::CreateFBO(const std::shared_ptr<GLContext>& context, std::uint32_t w, std::uint32_t h) {
  if (context == fboContext_ && fbo_ && fboWidth_ == w && fboHeight_ == h) return;
  DisposeFBO();
  if (!context) return;

  fboContext_ = context;
  const SavedContext saved = pushContex(fboContext_);
  QOpenGLFunctions_3_2_Core* f = fboContext_->functions();

  GLuint name = 0;
  f->glGenFramebuffers(1, &name);
  fbo_ = GLFramebuffer(fboContext_, name);
  f->glBindFramebuffer(GL_FRAMEBUFFER, name);
  name = 0;
  f->glGenTextures(1, &name);
  fboTexture_ = GLTexture(fboContext_, name);
  f->glBindTexture(GL_TEXTURE_2D, name);
  f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(w), GLsizei(h), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  nullptr);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
  ++counters_.targetsMade;

  fboWidth_ = w;
  fboHeight_ = h;

  // Sizes are 32-bit: a frame whose buffers would not fit gets none (sizes 0, so nothing is
  // rendered or sent) instead of wrapped, too small ones that the send would read past.
  fboRGBBufferRowBytes_ = outputRGBRowBytes(w);
  fboYUVBufferRowBytes_ = outputYUVRowBytes(w);
  const std::optional<std::uint32_t> rgbSize = size32(roundedRow(w, 4), h);
  const std::optional<std::uint32_t> yuvSize = size32(roundedRow(w, 2), h);
  if (rgbSize && yuvSize) {
    fboRGBBuffer_ = allocate(*rgbSize);
    fboYUVBuffer_ = allocate(*yuvSize);
    if (fboRGBBuffer_ && fboYUVBuffer_) {
      fboRGBBufferSize_ = *rgbSize;
      fboYUVBufferSize_ = *yuvSize;
      counters_.buffersAllocated += 2;
      fillBlack2vuy(fboYUVBuffer_.get(), fboYUVBufferSize_);
    } else {
      fboRGBBuffer_.reset();
      fboYUVBuffer_.reset();
    }
  }

  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  popContext(saved);
}

void OutputStage::DisposeFBO() {
  if (fboContext_) {
    const SavedContext saved = pushContex(fboContext_);
    fbo_.reset();
    fboTexture_.reset();
    popContext(saved);
    fboContext_.reset();
  }
  fboRGBBuffer_.reset();
  fboRGBBufferSize_ = 0;
  fboRGBBufferRowBytes_ = 0;
  fboYUVBuffer_.reset();
  fboYUVBufferSize_ = 0;
  fboYUVBufferRowBytes_ = 0;
}

OutputStage::HeapBuffer OutputStage::allocate(std::uint32_t size) {
  if (size == 0) return nullptr;
  const std::size_t rounded =
      (std::size_t(size) + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  return HeapBuffer(static_cast<std::uint8_t*>(std::aligned_alloc(kBufferAlignment, rounded)));
}

bool OutputStage::buffersReady() const {
  return fboRGBBuffer_ && fboRGBBufferSize_ != 0 && fboYUVBuffer_ && fboYUVBufferSize_ != 0;
}

void OutputStage::convertReadBack() {
  if (!buffersReady()) return;
  const Expected<PixelBuffer> source = dependencies_.wrap(fboWidth_, fboHeight_, kPixelFormat_32BGRA,
                                                          fboRGBBuffer_.get(), fboRGBBufferRowBytes_);
  if (!source) return;
  Expected<PixelBuffer> destination = dependencies_.wrap(fboWidth_, fboHeight_, kPixelFormat_422YpCbCr8,
                                                         fboYUVBuffer_.get(), fboYUVBufferRowBytes_);
  if (!destination) return;
  if (!vtPixelTransferSessionRef_) {
    vtPixelTransferSessionRef_ = dependencies_.makeSession(&pool_);
    if (!vtPixelTransferSessionRef_) return;
    ++counters_.sessionsMade;
  }
  if (!vtPixelTransferSessionRef_->transferImage(*source, *destination)) return;
  ++counters_.conversions;
  packRows();
}

bool OutputStage::convertFramePixels(const SyphonImage* image, bool mirror) {
  if (dependencies_.road != OutputRoad::Direct || image == nullptr || !buffersReady()) return false;
  const std::optional<FramePixels> pixels = image->cpuPixels();
  if (!pixels || pixels->data == nullptr || pixels->width != fboWidth_ || pixels->height != fboHeight_)
    return false;
  // Within the slot, checked by the sharing layer; here only what the converter counts in.
  if (pixels->stride < std::size_t(pixels->width) * 4 || pixels->stride > std::size_t(INT32_MAX))
    return false;
  // Converted from the picture's top row on: bottom-first rows from the last one in memory upwards.
  const int stride = pixels->topRowFirst ? int(pixels->stride) : -int(pixels->stride);
  const std::uint8_t* top =
      pixels->topRowFirst ? pixels->data : pixels->data + std::size_t(pixels->height - 1) * pixels->stride;
  if (!convertBGRAToUYVY(top, stride, fboYUVBuffer_.get(), int(fboYUVBufferRowBytes_), int(fboWidth_),
                         int(fboHeight_), ConversionOptions{.mirror = mirror, .pool = &pool_})) {
    return false;
  }
  ++counters_.conversions;
  packRows();
  return true;
}

void OutputStage::outputFrame(const std::shared_ptr<GLContext>& context, std::uint32_t width,
                              std::uint32_t height, const SyphonImage* image, bool mirror,
                              FrameSize textureSize, const FrameSend& send) {
  CreateFBO(context, width, height);
  if (!buffersReady()) return;

  if (!convertFramePixels(image, mirror)) {
    const SavedContext saved = pushContex(fboContext_);
    dependencies_.render->prepareOpenGL(fboContext_);
    dependencies_.render->RenderCurrentImageIntoFBO(image, mirror, fbo_.get(), fboRGBBuffer_.get(),
                                                    fboRGBBufferSize_, fboRGBBufferRowBytes_);
    popContext(saved);
    convertReadBack();
  }
  // Sent even when the conversion failed: the clients then get the previous pixels again, with
  // this frame's time.
  if (const unsigned char* pixels = framePixels(textureSize)) {
    send(pixels, FrameSize{textureSize.width, textureSize.height}, monotonicNanoseconds(),
         kOutputFpsNumerator, kOutputFpsDenominator);
  }
}

// The frame message carries width x height x 2 bytes and no row length, so the rows must
// follow each other without the padding that rounds them to 16 bytes. Widths that are a
// multiple of 8 have none and stay untouched. Each row moves towards the buffer's start, past
// rows already placed, so a forward pass never overwrites a row it has yet to move.
void OutputStage::packRows() {
  const std::size_t packed = std::size_t(fboWidth_) * 2;
  const std::size_t stride = fboYUVBufferRowBytes_;
  if (packed == stride) return;
  std::uint8_t* base = fboYUVBuffer_.get();
  for (std::size_t y = 1; y < fboHeight_; ++y) std::memmove(base + y * packed, base + y * stride, packed);
}

const unsigned char* OutputStage::framePixels(FrameSize size) const {
  if (!fboYUVBuffer_) return nullptr;
  constexpr double kLimit = 4294967296.0;  // a 32-bit size; beyond it no buffer can hold the frame
  if (!(size.width >= 0.0 && size.width < kLimit && size.height >= 0.0 && size.height < kLimit))
    return nullptr;
  const std::uint64_t w = std::uint64_t(size.width);
  const std::uint64_t h = std::uint64_t(size.height);
  if (w * h * 2 > fboYUVBufferSize_) return nullptr;
  return fboYUVBuffer_.get();
}

}  // namespace fw
