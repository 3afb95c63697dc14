#include "tools/probe/FrameFiles.h"

#include "platform/video/Convert.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <vector>

namespace fw::probe {

Expected<QImage> frameImage(const ReceivedFrame& frame) {
  // The protocol's sides are bounded well below int; anything else is refused here.
  const bool usable =
      frame.width >= 1 && frame.height >= 1 && frame.width <= 1 << 16 && frame.height <= 1 << 16;
  if (!usable) return Error{"the frame has no picture size"};
  const int width = static_cast<int>(frame.width);
  const int height = static_cast<int>(frame.height);
  const std::size_t wireRow = std::size_t(width) * 2;
  if (frame.pixels.size() != wireRow * std::size_t(height))
    return Error{"the frame's bytes do not fill its size"};
  // On the wire an odd row ends after the last pixel's Cb and Y'; the converter reads whole
  // groups, so each row gets the Cr of the pair before it (neutral for a one-pixel row).
  const std::size_t groupRow = std::size_t((width + 1) / 2) * 4;
  std::vector<std::uint8_t> rows(groupRow * std::size_t(height));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = frame.pixels.data() + wireRow * std::size_t(y);
    std::uint8_t* out = rows.data() + groupRow * std::size_t(y);
    std::memcpy(out, in, wireRow);
    if (groupRow > wireRow) {
      out[wireRow] = width >= 3 ? in[wireRow - 2] : 128;
      out[wireRow + 1] = in[wireRow - 1];
    }
  }
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return Error{"no memory for the picture"};
  // Format_RGB32 is B, G, R, 255 in memory on this little-endian machine: the converter's BGRA.
  if (const Status converted = convertUYVYToBGRA(rows.data(), int(groupRow), image.bits(),
                                                 int(image.bytesPerLine()), width, height);
      !converted)
    return Error{"the frame cannot be converted: " + converted.error().message};
  return image;
}

Expected<QString> saveFrame(const QString& dir, unsigned long long index, const ReceivedFrame& frame,
                            FrameFileFormat format) {
  const QString name =
      QStringLiteral("frame-%1-%2x%3.%4")
          .arg(index, 6, 10, QLatin1Char('0'))
          .arg(static_cast<unsigned long long>(frame.width))
          .arg(static_cast<unsigned long long>(frame.height))
          .arg(format == FrameFileFormat::PNG ? QStringLiteral("png") : QStringLiteral("uyvy"));
  const QString path = QDir(dir).filePath(name);
  const auto failed = [&path](const QString& why) {
    return Error{(path + QStringLiteral(": ") + why).toStdString()};
  };
  std::optional<QImage> image;
  if (format == FrameFileFormat::PNG) {
    Expected<QImage> picture = frameImage(frame);
    if (!picture) return failed(QString::fromStdString(picture.error().message));
    image = std::move(*picture);
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return failed(file.errorString());
  const bool written = image ? image->save(&file, "PNG")
                             : file.write(reinterpret_cast<const char*>(frame.pixels.data()),
                                          qint64(frame.pixels.size())) == qint64(frame.pixels.size());
  if (!written || !file.flush()) {
    const QString why = file.errorString();
    file.remove();
    return failed(why.isEmpty() ? QStringLiteral("cannot write") : why);
  }
  return path;
}

}  // namespace fw::probe
