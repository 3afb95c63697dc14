#pragma once

#include "output/client/FrameProtocolClient.h"
#include "platform/foundation/Expected.h"

#include <QImage>
#include <QString>

namespace fw::probe {

// How received frames are written.
enum class FrameFileFormat {
  Raw,  // the UYVY bytes as they arrived: frame-NNNNNN-WxH.uyvy
  PNG,  // converted back to RGB (BT.601 limited range): frame-NNNNNN-WxH.png
};

// The picture a frame shows: trunc(width) x trunc(height), RGB. Fails when the frame's bytes do
// not make that picture (a size of 0, or not width x height x 2 bytes).
Expected<QImage> frameImage(const ReceivedFrame& frame);

// Writes frame number `index` into the folder `dir` in `format`, never over an existing file.
// Gives the file's path; a failure names the file and leaves no partial file behind.
Expected<QString> saveFrame(const QString& dir, unsigned long long index, const ReceivedFrame& frame,
                            FrameFileFormat format);

}  // namespace fw::probe
