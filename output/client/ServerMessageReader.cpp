/*
 * Cuts the server's byte stream into messages by stages: header, length table, head, pixels, tail,
 * then the header again. The caller alternates buffer() and commit(); commit() counts the bytes
 * and, when a stage has all of its own, the reader checks them and picks the next stage. A
 * disconnect ends at the header. Small fields pass through fixed_, which is filled twice per
 * frame, while pixels land directly in frame_.
 */
#include "output/client/ServerMessageReader.h"

#include <endian.h>

#include <algorithm>
#include <cstring>

namespace fw {

namespace {

constexpr std::size_t kFixedBytes = 8 + 8 + 8;  // width, height, timestamp: before the pixels
// The pixel buffer grows by at least this much at a time while a frame's bytes arrive.
constexpr std::size_t kGrowStep = std::size_t{1} << 20;

// Copies instead of casting the pointer, since the bytes carry no alignment guarantee for T.
template <class T>
T native(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The framing's integers are little-endian.
std::uint32_t getU32(const std::uint8_t* p) { return le32toh(native<std::uint32_t>(p)); }
std::uint64_t getU64(const std::uint8_t* p) { return le64toh(native<std::uint64_t>(p)); }

}  // namespace

std::span<std::uint8_t> ServerMessageReader::buffer() {
  if (stage_ == Stage::Pixels) {
    std::vector<std::uint8_t>& pixels = frame_.pixels;
    // Full so far: grows by 1 MiB or by doubling, whichever is more, capped at the announced
    // length. A 1920 x 1080 frame needs 4147200 bytes, so an empty buffer grows to 1048576,
    // 2097152, then 4147200. A buffer left from the frame before is filled first.
    if (pixelsHave_ == pixels.size()) {
      const std::size_t grown =
          std::min<std::size_t>(pixelsWanted_, pixelsHave_ + std::max(kGrowStep, pixelsHave_));
      pixels.resize(grown);
    }
    return {pixels.data() + pixelsHave_, pixels.size() - pixelsHave_};
  }
  return {fixed_.data() + have_, wanted_ - have_};
}

ServerMessageReader::Result ServerMessageReader::commit(std::size_t n) {
  if (stage_ == Stage::Pixels) {
    pixelsHave_ += n;
    if (pixelsHave_ < pixelsWanted_) return Result::NeedMore;
    // have_ is still 24 from the head, so the two rate fields land at 24 and reading stops at 32.
    return next(Stage::Tail, kFixedBytes + 8);
  }
  have_ += n;
  if (have_ < wanted_) return Result::NeedMore;
  switch (stage_) {
    case Stage::Header:
      return header();
    case Stage::Lengths:
      return lengths();
    case Stage::Head:
      return head();
    case Stage::Tail:
      return tail();
    case Stage::Pixels:
      break;
  }
  return Result::NeedMore;
}

ServerMessageReader::Result ServerMessageReader::fail(std::string why) {
  error_ = std::move(why);
  return Result::Error;
}

ServerMessageReader::Result ServerMessageReader::next(Stage stage, std::size_t until) {
  stage_ = stage;
  wanted_ = until;
  return Result::NeedMore;
}

ServerMessageReader::Result ServerMessageReader::restart(Result result) {
  stage_ = Stage::Header;
  have_ = 0;
  wanted_ = wire::kHeaderSize;
  return result;
}

ServerMessageReader::Result ServerMessageReader::header() {
  if (getU32(fixed_.data()) != wire::kMagic) return fail("not a port message (bad magic)");
  id_ = getU32(fixed_.data() + 4);
  count_ = getU32(fixed_.data() + 12);
  if (getU32(fixed_.data() + 8) != 0) return fail("server message carries flags");
  if (id_ == kVirtCam_Disconnect)
    return count_ == 0 ? restart(Result::Disconnect) : fail("disconnect message with components");
  if (id_ != kVirtCam_Frame) return fail("unexpected message id " + std::to_string(id_));
  if (count_ > kFrameComponentCount) return fail("too many components (" + std::to_string(count_) + ")");
  if (count_ != kFrameComponentCount) return fail("frame with " + std::to_string(count_) + " components");
  // have_ is not reset, so the table lands right behind the header.
  return next(Stage::Lengths, wire::kHeaderSize + 8 * kFrameComponentCount);
}

ServerMessageReader::Result ServerMessageReader::lengths() {
  for (std::size_t i = 0; i < kFrameComponentCount; ++i) {
    const std::uint64_t length = getU64(fixed_.data() + wire::kHeaderSize + 8 * i);
    if (i == kFramePixelsComponent) {
      // Checked before the cast, and before the pixel buffer grows for this frame.
      if (length > kMaxPixelBytes)
        return fail("pixel component too long (" + std::to_string(length) + " bytes)");
      pixelsWanted_ = static_cast<std::size_t>(length);
    } else if (length != kFrameComponentBytes[i]) {
      return fail("frame component " + std::to_string(i + 1) + " has " + std::to_string(length) + " bytes");
    }
  }
  // The fixed components land after the length table.
  have_ = 0;
  return next(Stage::Head, kFixedBytes);
}

ServerMessageReader::Result ServerMessageReader::head() {
  // Component values are taken in host byte order, unlike the framing's integers.
  const double width = native<double>(fixed_.data());
  const double height = native<double>(fixed_.data() + 8);
  if (!frameSideIsValid(width) || !frameSideIsValid(height))
    return fail("frame size " + std::to_string(width) + " x " + std::to_string(height) + " out of range");
  // Both sides passed the range check, so the casts are defined and the product cannot overflow.
  // Fractions are dropped: 640.5 x 480 counts as 640 x 480 x 2 = 614400 bytes.
  const std::uint64_t expected = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 2;
  if (expected != pixelsWanted_)
    return fail("pixel component of " + std::to_string(pixelsWanted_) + " bytes for a " +
                std::to_string(width) + " x " + std::to_string(height) + " frame");
  frame_.width = width;
  frame_.height = height;
  frame_.timestamp = native<std::uint64_t>(fixed_.data() + 16);
  // Keeps what the buffer already holds: a frame of the size before needs no allocation.
  if (frame_.pixels.size() > pixelsWanted_) frame_.pixels.resize(pixelsWanted_);
  pixelsHave_ = 0;
  if (pixelsWanted_ == 0) frame_.pixels.clear();
  stage_ = Stage::Pixels;
  // A side below 1 truncates to 0 and leaves no pixels to wait for; in the Pixels stage buffer()
  // would then be empty and the caller could not progress.
  if (pixelsWanted_ == 0) return next(Stage::Tail, kFixedBytes + 8);
  return Result::NeedMore;
}

ServerMessageReader::Result ServerMessageReader::tail() {
  frame_.fpsNumerator = native<std::uint32_t>(fixed_.data() + kFixedBytes);
  frame_.fpsDenominator = native<std::uint32_t>(fixed_.data() + kFixedBytes + 4);
  return restart(Result::Frame);
}

}  // namespace fw
