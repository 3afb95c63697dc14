// Fuzz target: what a camera client reads from the frame server. The input is the server's
// stream; the camera's reader takes it in pieces, as a socket would hand them over. The target
// reads the same bytes as docs/frame-protocol.md describes them (sections 2 to 4, "What the
// server sends and a client should insist on") and requires that both agree on every frame and
// disconnect and on where the stream is refused.

#include "fuzz/FuzzSupport.h"
#include "output/client/ServerMessageReader.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fw::fuzz::HeaderRules;
using fw::fuzz::Judged;
using fw::fuzz::MessageHeader;
using fw::fuzz::readHeader;
using fw::fuzz::readLengths;
using Bytes = std::vector<std::uint8_t>;

struct Event {
  enum class Kind { Frame, Disconnect };
  Kind kind = Kind::Disconnect;
  std::uint64_t widthBits = 0, heightBits = 0;  // the doubles as sent
  std::uint64_t timestamp = 0;
  std::uint32_t numerator = 0, denominator = 0;
  Bytes pixels;
  friend bool operator==(const Event&, const Event&) = default;
};

struct Reading {
  enum class End { BetweenMessages, InsideMessage, Refused };
  std::vector<Event> events;
  End end = End::BetweenMessages;
};

double doubleAt(const std::uint8_t* p) {
  double d = 0;
  std::memcpy(&d, p, sizeof d);
  return d;
}

// A frame side the document accepts: finite, not negative, at most 16384 once truncated.
bool sideAccepted(double side) { return std::isfinite(side) && side >= 0 && std::trunc(side) <= 16384; }

Reading readAsDocumented(std::span<const std::uint8_t> s) {
  // Ids 2 and 3 only, flags 0; a disconnect has no components, a frame six, of lengths 8, 8, 8,
  // W x H x 2 (at most 16384 x 16384 x 2), 4 and 4.
  const HeaderRules rules{[](std::uint32_t id) { return id == 2 || id == 3; },
                          [](std::uint32_t flags) { return flags == 0; },
                          [](std::uint32_t id, std::uint64_t count) { return count == (id == 3 ? 0u : 6u); }};
  constexpr std::uint64_t kFixed[] = {8, 8, 8, 0, 4, 4};
  const auto lengthAccepted = [&](std::size_t i, std::uint64_t length) {
    return i == 3 ? length <= 16384ull * 16384 * 2 : length == kFixed[i];
  };
  Reading r;
  std::size_t at = 0;
  for (;;) {
    if (at == s.size()) return r;
    auto have = [&](std::size_t n) { return s.size() - at >= n; };
    auto refuse = [&] {
      r.end = Reading::End::Refused;
      return r;
    };
    auto inside = [&] {
      r.end = Reading::End::InsideMessage;
      return r;
    };
    auto judged = [&](Judged j) { return j == Judged::Short ? inside() : refuse(); };
    MessageHeader header;
    if (const Judged j = readHeader(s, at, rules, header); j != Judged::Accepted) return judged(j);
    if (header.id == 3) {
      r.events.push_back({});
      at += 16;
      continue;
    }
    std::vector<std::uint64_t> lengths;
    if (const Judged j = readLengths(s, at, header.count, lengthAccepted, lengths); j != Judged::Accepted)
      return judged(j);
    std::size_t offset = 16 + 48;
    Event e;
    e.kind = Event::Kind::Frame;
    if (!have(offset + 8)) return inside();
    const double width = doubleAt(&s[at + offset]);
    if (!sideAccepted(width)) return refuse();
    if (!have(offset + 16)) return inside();
    const double height = doubleAt(&s[at + offset + 8]);
    if (!sideAccepted(height)) return refuse();
    if (lengths[3] != std::uint64_t(std::trunc(width)) * std::uint64_t(std::trunc(height)) * 2)
      return refuse();
    std::memcpy(&e.widthBits, &width, 8);
    std::memcpy(&e.heightBits, &height, 8);
    offset += 16;
    if (!have(offset + 8 + lengths[3] + 8)) return inside();
    std::memcpy(&e.timestamp, &s[at + offset], 8);  // the host's order
    offset += 8;
    e.pixels.assign(s.begin() + std::ptrdiff_t(at + offset),
                    s.begin() + std::ptrdiff_t(at + offset + lengths[3]));
    offset += lengths[3];
    std::memcpy(&e.numerator, &s[at + offset], 4);
    std::memcpy(&e.denominator, &s[at + offset + 4], 4);
    offset += 8;
    r.events.push_back(std::move(e));
    at += offset;
  }
}

struct Decoded {
  std::vector<Event> events;
  bool refused = false;
  bool inside = false;  // the stream ended inside a message
  std::string error;
};

// The camera's reader over `s`, in pieces; then, when `padding` is given, over that many zeros.
Decoded decode(std::span<const std::uint8_t> s, std::size_t padding) {
  Decoded out;
  fw::ServerMessageReader reader;
  fw::fuzz::Pieces pieces(s);
  Bytes zeros(padding, 0);
  for (const std::span<const std::uint8_t> part : {s, std::span<const std::uint8_t>(zeros)}) {
    std::size_t at = 0;
    while (at < part.size()) {
      const std::span<std::uint8_t> buf = reader.buffer();
      if (buf.empty()) fw::fuzz::mismatch("the reader offers no room for the next bytes");
      const std::size_t n = std::min({buf.size(), part.size() - at, pieces.next(part.size() - at)});
      std::memcpy(buf.data(), part.data() + at, n);
      at += n;
      out.inside = true;
      switch (reader.commit(n)) {
        case fw::ServerMessageReader::Result::NeedMore:
          break;
        case fw::ServerMessageReader::Result::Error:
          out.refused = true;
          out.error = reader.error();
          return out;
        case fw::ServerMessageReader::Result::Disconnect:
          out.events.push_back({});
          out.inside = false;
          break;
        case fw::ServerMessageReader::Result::Frame: {
          const fw::ReceivedFrame& f = reader.frame();
          Event e;
          e.kind = Event::Kind::Frame;
          std::memcpy(&e.widthBits, &f.width, 8);
          std::memcpy(&e.heightBits, &f.height, 8);
          e.timestamp = f.timestamp;
          e.numerator = f.fpsNumerator;
          e.denominator = f.fpsDenominator;
          e.pixels = f.pixels;
          out.events.push_back(std::move(e));
          out.inside = false;
          break;
        }
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fw::fuzz::mismatch;
  const std::span<const std::uint8_t> s(data, size);
  const Reading doc = readAsDocumented(s);
  const Decoded got = decode(s, 0);
  if (got.events != doc.events)
    mismatch("events differ: reader " + std::to_string(got.events.size()) + ", document " +
             std::to_string(doc.events.size()) + " (" + got.error + ")");
  switch (doc.end) {
    case Reading::End::BetweenMessages:
      if (got.refused || got.inside)
        mismatch("a well-formed stream refused or left unfinished: " + got.error);
      break;
    case Reading::End::InsideMessage:
      if (got.refused) mismatch("a message refused before its bytes say so: " + got.error);
      if (!got.inside) mismatch("an unfinished message taken as complete");
      break;
    case Reading::End::Refused:
      if (!got.refused) {
        // The reader judges a part of a message (header, length table, size and timestamp)
        // once it is complete; with the rest of that part it must refuse.
        const Decoded completed = decode(s, 16 + 48 + 24);
        if (!completed.refused || completed.events.size() != doc.events.size())
          mismatch("a message the document refuses is not refused");
      }
      break;
  }
  return 0;
}
