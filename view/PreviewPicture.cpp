#include "view/PreviewPicture.h"

#include "platform/gl/GLState.h"
#include "platform/video/PictureScale.h"
#include "view/FitExtents.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace fw {

namespace {

// The CPU pixels of `image` when they are usable for it: present and of its whole-number size.
std::optional<FramePixels> usablePixels(const SyphonImage& image) {
  const std::optional<FramePixels> pixels = image.cpuPixels();
  if (!pixels || pixels->data == nullptr ||
      FrameSize{double(pixels->width), double(pixels->height)} != image.textureSize())
    return std::nullopt;
  return pixels;
}

// Texel row 0 is the picture's bottom row: pixels stored top row first are read last row first.
bool scaleForTexture(const FramePixels& pixels, std::uint8_t* dst, FrameSize size) {
  const int width = int(size.width), height = int(size.height);
  return scalePicture32(pixels.data, pixels.stride, int(pixels.width), int(pixels.height), dst,
                        std::size_t(width) * 4, width, height, pixels.topRowFirst);
}

bool sameImage(const std::weak_ptr<SyphonImage>& a, const std::shared_ptr<SyphonImage>& b) {
  return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
}

// A side of the preview picture: the quad's extent in pixels (fitExtents makes it whole, give or
// take float rounding), within the drawable and the frame.
double side(float extent, double drawable, double frame) {
  const double pixels = std::round(double(extent) * drawable);
  return std::clamp(pixels, 1.0, std::min(std::floor(drawable), frame));
}

}  // namespace

FrameSize previewPictureSize(FrameSize frame, FrameSize drawable) {
  const FitExtents e = fitExtents(frame.width, frame.height, drawable.width, drawable.height);
  if (!(e.x > 0 && e.y > 0) || drawable.width < 1 || drawable.height < 1) return {};
  return {side(e.x, drawable.width, frame.width), side(e.y, drawable.height, frame.height)};
}

bool previewPictureFillsQuad(FrameSize frame, FrameSize drawable) {
  const FrameSize size = previewPictureSize(frame, drawable);
  if (size.width < 1 || size.height < 1) return false;
  const FitExtents e = fitExtents(frame.width, frame.height, drawable.width, drawable.height);
  const double unbounded = std::numeric_limits<double>::max();
  return size == FrameSize{side(e.x, drawable.width, unbounded), side(e.y, drawable.height, unbounded)};
}

std::optional<PicturePlace> previewPicturePlace(FrameSize frame, FrameSize drawable) {
  const FitExtents e = fitExtents(frame.width, frame.height, drawable.width, drawable.height);
  const FrameSize size = previewPictureSize(frame, drawable);
  if (size.width < 1 || size.height < 1) return std::nullopt;
  // The first pixel on a side: the quad's edge there is where the viewport transform puts it in
  // single precision.
  const auto first = [](float extent, double side, double picture) -> std::optional<int> {
    const float half = static_cast<float>(side) * 0.5f;
    const double edge = double(-extent * half + half);
    // A quad a pixel longer than the drawable (the fit rounds the picture's sides up) still has
    // its texels on the pixels one for one, from the drawable's edge on.
    if (edge < 0) return 0;
    const double nearest = std::round(edge);
    // An edge through pixel centres puts them on texel boundaries too, and the rounding of the
    // rasteriser's interpolation decides which texel each shows.
    if (std::abs(edge - nearest) > 1.0 / 1024) return std::nullopt;
    return std::clamp(int(nearest), 0, std::max(0, int(side) - int(picture)));
  };
  const std::optional<int> x = first(e.x, drawable.width, size.width);
  const std::optional<int> y = first(e.y, drawable.height, size.height);
  if (!x || !y) return std::nullopt;
  return PicturePlace{*x, *y};
}

// One worker thread that scales one picture at a time, the newest asked for. It reads the pixels
// it is given and writes only into buffers of its own; it never holds an image.
class PreviewPicture::Scaler {
 public:
  struct Job {
    FramePixels pixels;
    FrameSize size;
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point notBefore;
  };

  Scaler() : thread_([this] { run(); }) {}
  ~Scaler() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // Replaces a job that has not started.
  void submit(const Job& job) {
    {
      std::lock_guard lock(mutex_);
      pending_ = job;
    }
    changed_.notify_all();
  }

  bool finished(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return doneId_ == id;
  }

  // Whether the worker may still read the pixels of job `id`.
  bool reading(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return (pending_ && pending_->id == id) || running_ == id;
  }

  // The picture of job `id`, swapped into `out`, once the worker has it (waiting while it works
  // on it). False when the job failed, was dropped for a newer one, or had not started (it is
  // taken back: the caller scales it sooner than the worker would).
  bool take(std::uint64_t id, std::vector<std::uint8_t>& out) {
    std::unique_lock lock(mutex_);
    if (pending_ && pending_->id == id) {
      pending_.reset();
      return false;
    }
    finished_.wait(lock, [&] { return running_ != id; });
    if (doneId_ != id || !doneOk_) return false;
    out.swap(done_);
    doneId_ = 0;
    return true;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (!pending_) {
        changed_.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < pending_->notBefore) {
        changed_.wait_until(lock, pending_->notBefore);
        continue;
      }
      const Job job = *pending_;
      pending_.reset();
      running_ = job.id;
      lock.unlock();
      work_.resize(std::size_t(job.size.width) * 4 * std::size_t(job.size.height));
      const bool ok = scaleForTexture(job.pixels, work_.data(), job.size);
      lock.lock();
      running_ = 0;
      done_.swap(work_);
      doneId_ = job.id;
      doneOk_ = ok;
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;   // a job or the stop came
  std::condition_variable finished_;  // a job ended
  std::optional<Job> pending_;
  std::uint64_t running_ = 0;
  std::uint64_t doneId_ = 0;
  bool doneOk_ = false;
  std::vector<std::uint8_t> work_, done_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest exists
};

PreviewPicture::PreviewPicture(std::shared_ptr<GLContext> context) : context_(std::move(context)) {}

PreviewPicture::~PreviewPicture() {
  // The worker goes first: it may be reading the pixels of an image the requests hold.
  scaler_.reset();
}

void PreviewPicture::pruneRequests() {
  // The newest stays for textureFor() to find; the others go once the worker is off them.
  if (requests_.size() < 2) return;
  const std::uint64_t newest = requests_.back().id;
  std::erase_if(requests_, [&](const Request& r) { return r.id != newest && !scaler_->reading(r.id); });
}

void PreviewPicture::prepare(const std::shared_ptr<SyphonImage>& image, FrameSize drawable,
                             std::chrono::steady_clock::time_point notBefore) {
  if (!image || !context_) return;
  const std::optional<FramePixels> pixels = usablePixels(*image);
  if (!pixels) return;
  const FrameSize size = previewPictureSize(image->textureSize(), drawable);
  if (size.width < 1 || size.height < 1) return;
  if (texture_ && textureSize_ == size && sameImage(shown_, image)) return;
  if (!requests_.empty() && requests_.back().image == image && requests_.back().size == size) return;
  if (!scaler_) scaler_ = std::make_unique<Scaler>();
  const std::uint64_t id = nextRequest_++;
  requests_.push_back({image, size, id});
  scaler_->submit({*pixels, size, id, notBefore});
  pruneRequests();
}

bool PreviewPicture::scaledAheadFor(const std::shared_ptr<SyphonImage>& image, FrameSize drawable) const {
  if (!image || requests_.empty() || requests_.back().image != image) return false;
  return requests_.back().size == previewPictureSize(image->textureSize(), drawable) &&
         scaler_->finished(requests_.back().id);
}

PreviewPicture::Picture PreviewPicture::pictureFor(const std::shared_ptr<SyphonImage>& image,
                                                   FrameSize drawable) {
  if (!image || !context_) return {};
  const std::optional<FramePixels> pixels = usablePixels(*image);
  if (!pixels) return {};
  const FrameSize size = previewPictureSize(image->textureSize(), drawable);
  if (size.width < 1 || size.height < 1) return {};
  if (picturedSize_ == size && sameImage(pictured_, image)) return {pixels_.data(), size};

  bool scaled = false;
  if (!requests_.empty() && requests_.back().image == image && requests_.back().size == size) {
    scaled = scaler_->take(requests_.back().id, pixels_);
    if (scaled) ++scaledAhead_;
    if (!scaler_->reading(requests_.back().id)) requests_.pop_back();
    pruneRequests();
  }
  if (!scaled) {
    pictured_.reset();
    pixels_.resize(std::size_t(size.width) * 4 * std::size_t(size.height));
    if (!scaleForTexture(*pixels, pixels_.data(), size)) return {};
  }
  pictured_ = image;
  picturedSize_ = size;
  return {pixels_.data(), size};
}

PreviewPicture::Texture PreviewPicture::textureFor(const std::shared_ptr<SyphonImage>& image,
                                                   FrameSize drawable) {
  if (!image || !context_) return {};
  const FrameSize frame = image->textureSize();
  const FrameSize size = previewPictureSize(frame, drawable);
  if (size.width < 1 || size.height < 1) return {};
  if (texture_ && textureSize_ == size && sameImage(shown_, image) && usablePixels(*image))
    return {texture_.get(), size};
  const Picture picture = pictureFor(image, drawable);
  if (!picture.pixels) return {};
  const int width = int(size.width), height = int(size.height);

  QOpenGLFunctions_3_2_Core* f = context_->functions();
  // Each texel on one pixel: nearest gives what linear gives at texel centres (or one of two equal
  // choices on a half-pixel offset), and a software rasteriser skips the filter. GL scaling a
  // small frame up keeps the smooth filter.
  const bool nearest = previewPictureFillsQuad(frame, drawable);
  if (!texture_ || textureSize_ != size) {
    texture_.reset();
    GLuint name = 0;
    f->glGenTextures(1, &name);
    if (name == 0) return {};
    texture_ = GLTexture(context_, name);
    ScopedBind bind(f, GLBindingPoint::TextureRectangle, name);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    nullptr);
    textureSize_ = size;
    textureNearest_ = !nearest;  // the filters are set below
  }
  {
    ScopedPixelStore unpack(f, PixelTransfer::Unpack, PixelStore{.rowLength = 0, .alignment = 4});
    ScopedBind bind(f, GLBindingPoint::TextureRectangle, texture_.get());
    if (textureNearest_ != nearest) {
      const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
      f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, filter);
      f->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, filter);
      textureNearest_ = nearest;
    }
    f->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                       picture.pixels);
  }
  shown_ = image;
  ++uploads_;
  return {texture_.get(), size};
}

}  // namespace fw
