#include "output/stage/OutputStage.h"

#include "platform/foundation/SystemLog.h"
#include "platform/video/Convert.h"

#include <QByteArray>

namespace fw {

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
    : dependencies_(withDefaults(std::move(dependencies))),
      target_(dependencies_.made),
      pool_(dependencies_.conversionThreads) {}

OutputStage::~OutputStage() {
  target_.DisposeFBO();
  if (vtPixelTransferSessionRef_) {
    vtPixelTransferSessionRef_->invalidate();
    vtPixelTransferSessionRef_.reset();
  }
}

void OutputStage::converted() {
  if (dependencies_.made) dependencies_.made(OutputResource::Conversion);
  target_.packRows();
}

bool OutputStage::convertReadBack() {
  const OutputTarget& t = target_;
  const Expected<PixelBuffer> source = dependencies_.wrap(t.fboWidth(), t.fboHeight(), kPixelFormat_32BGRA,
                                                          t.fboRGBBuffer(), t.fboRGBBufferRowBytes());
  if (!source) return false;
  Expected<PixelBuffer> destination = dependencies_.wrap(t.fboWidth(), t.fboHeight(), kPixelFormat_422YpCbCr8,
                                                         t.fboYUVBuffer(), t.fboYUVBufferRowBytes());
  if (!destination) return false;
  if (!vtPixelTransferSessionRef_) {
    vtPixelTransferSessionRef_ = dependencies_.makeSession(&pool_);
    if (!vtPixelTransferSessionRef_) return false;
    if (dependencies_.made) dependencies_.made(OutputResource::Session);
  }
  if (!vtPixelTransferSessionRef_->transferImage(*source, *destination)) return false;
  converted();
  return true;
}

bool OutputStage::convertFramePixels(const SyphonImage* image, bool mirror) {
  if (dependencies_.road != OutputRoad::Direct || image == nullptr) return false;
  const std::optional<FramePixels> pixels = image->cpuPixels();
  const OutputTarget& t = target_;
  if (!pixels || pixels->data == nullptr || pixels->width != t.fboWidth() || pixels->height != t.fboHeight())
    return false;
  // Within the slot, checked by the sharing layer; here only what the converter counts in.
  if (pixels->stride < std::size_t(pixels->width) * 4 || pixels->stride > std::size_t(INT32_MAX))
    return false;
  // Converted from the picture's top row on: bottom-first rows from the last one in memory upwards.
  const int stride = pixels->topRowFirst ? int(pixels->stride) : -int(pixels->stride);
  const std::uint8_t* top =
      pixels->topRowFirst ? pixels->data : pixels->data + std::size_t(pixels->height - 1) * pixels->stride;
  if (!convertBGRAToUYVY(top, stride, t.fboYUVBuffer(), int(t.fboYUVBufferRowBytes()), int(t.fboWidth()),
                         int(t.fboHeight()), ConversionOptions{.mirror = mirror, .pool = &pool_})) {
    return false;
  }
  converted();
  return true;
}

void OutputStage::outputFrame(const std::shared_ptr<GLContext>& context, std::uint32_t width,
                              std::uint32_t height, const SyphonImage* image, bool mirror,
                              FrameSize textureSize, const FrameSend& send) {
  target_.CreateFBO(context, width, height);
  if (!target_.buffersReady()) return;

  // The pixels sent last may still be going out to a client from their buffer.
  target_.detachSentPixels();
  bool converted = convertFramePixels(image, mirror);
  if (!converted) {
    const OutputTarget::SavedContext saved = OutputTarget::pushContex(target_.fboContext());
    dependencies_.render->prepareOpenGL(target_.fboContext());
    dependencies_.render->RenderCurrentImageIntoFBO(image, mirror, target_.fbo(), target_.fboRGBBuffer(),
                                                    target_.fboRGBBufferSize(),
                                                    target_.fboRGBBufferRowBytes());
    OutputTarget::popContext(saved);
    converted = convertReadBack();
  }
  if (!converted) target_.keepSentPixels();
  // Sent even when the conversion failed: the clients then get the previous pixels again, with
  // this frame's time.
  if (const unsigned char* pixels = target_.framePixels(textureSize)) {
    send(pixels, FrameSize{textureSize.width, textureSize.height}, monotonicNanoseconds(),
         kOutputFpsNumerator, kOutputFpsDenominator);
  }
}

}  // namespace fw
