// Fuzz target: what the frame server reads from a camera client. The input is one client's
// stream. The port layer's decoder, with the limits the frame server gives it, cuts it into
// messages (once in one go, once in pieces as a socket would hand them over), and every
// kVirtCam_State message goes through the camera-state decoder. The target reads the same bytes
// as docs/frame-protocol.md describes them (sections 2 to 4) and requires that both readings
// agree on every message, on every state, and on where the stream is refused.

#include "fuzz/FuzzSupport.h"
#include "output/protocol/CameraState.h"
#include "output/protocol/FrameProtocol.h"
#include "platform/ports/PortWire.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using fw::fuzz::HeaderRules;
using fw::fuzz::Judged;
using fw::fuzz::littleEndian;
using fw::fuzz::MessageHeader;
using fw::fuzz::readHeader;
using fw::fuzz::readLengths;
using Bytes = std::vector<std::uint8_t>;

struct Message {
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  std::vector<Bytes> components;
  friend bool operator==(const Message&, const Message&) = default;
};

// The stream as the document reads it. Every field is judged as soon as its bytes are there.
struct Reading {
  enum class End { BetweenMessages, InsideMessage, Refused };
  std::vector<Message> messages;
  End end = End::BetweenMessages;
  std::size_t lastStart = 0;  // where the unfinished or refused message begins
};

Reading readAsDocumented(std::span<const std::uint8_t> s) {
  // Section 2: "F" "W" "P" "M", id, flags (bit 0 only), count, then the length table; section 4:
  // what the server accepts from a client.
  constexpr std::uint64_t kMostComponents = 11;
  constexpr std::uint64_t kMostBytes = 16384;
  const HeaderRules rules{[](std::uint32_t) { return true; },
                          [](std::uint32_t flags) { return (flags & ~1u) == 0; },
                          [](std::uint32_t, std::uint64_t count) { return count <= kMostComponents; }};
  Reading r;
  std::size_t at = 0;
  for (;;) {
    r.lastStart = at;
    if (at == s.size()) return r;
    auto have = [&](std::size_t n) { return s.size() - at >= n; };
    auto judged = [&](Judged j) {
      r.end = j == Judged::Short ? Reading::End::InsideMessage : Reading::End::Refused;
      return r;
    };
    MessageHeader header;
    if (const Judged j = readHeader(s, at, rules, header); j != Judged::Accepted) return judged(j);
    std::uint64_t total = 0;
    const auto lengthAccepted = [&](std::size_t, std::uint64_t length) {
      total += length;
      return length <= kMostBytes && total <= kMostBytes;
    };
    std::vector<std::uint64_t> lengths;
    if (const Judged j = readLengths(s, at, header.count, lengthAccepted, lengths); j != Judged::Accepted)
      return judged(j);
    Message m{header.id, header.flags, {}};
    std::size_t offset = 16 + 8 * header.count;
    for (const std::uint64_t length : lengths) {
      if (!have(offset + length)) return judged(Judged::Short);
      m.components.emplace_back(s.begin() + std::ptrdiff_t(at + offset),
                                s.begin() + std::ptrdiff_t(at + offset + length));
      offset += length;
    }
    r.messages.push_back(std::move(m));
    at += offset;
  }
}

// A state, its readers and its message as section 3 describes them, for the camera and for
// each output alike: state 1, 2 or 3; readers 0 or 0xFFFFFFFF for states 1 and 3, not 0 for
// state 2; a message of well-formed UTF-8 without C0 or C1 controls or DEL, empty unless the
// state is 3.
bool printable(const std::string& text) {
  const std::optional<std::u32string> code = fw::fuzz::decodeUtf8(text);
  if (!code) return false;
  for (const char32_t ch : *code)
    if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch <= 0x9F)) return false;
  return true;
}

bool stateAgrees(std::uint32_t state, std::uint32_t readers, const std::string& text) {
  if (state < 1 || state > 3) return false;
  if (state == 2 && readers == 0) return false;
  if (state != 2 && readers != 0 && readers != 0xFFFFFFFFu) return false;
  return printable(text) && (state == 3 || text.empty());
}

// A kVirtCam_State as section 3 describes it: three components of 4, 4 and at most 1024 bytes,
// then up to eight of an output each: kind 1, 2 or 3, state, readers, a name length of at most
// 256 within the component, a printable name, and a message of at most 1024 bytes.
std::optional<fw::CameraStatus> stateAsDocumented(const std::vector<Bytes>& c) {
  if (c.size() < 3 || c.size() > 11 || c[0].size() != 4 || c[1].size() != 4 || c[2].size() > 1024)
    return std::nullopt;
  const std::uint32_t state = std::uint32_t(littleEndian(c[0].data(), 4));
  const std::uint32_t readers = std::uint32_t(littleEndian(c[1].data(), 4));
  const std::string text(c[2].begin(), c[2].end());
  if (!stateAgrees(state, readers, text)) return std::nullopt;
  fw::CameraStatus status{static_cast<fw::CameraState>(state), readers, text};
  for (std::size_t i = 3; i < c.size(); ++i) {
    const Bytes& o = c[i];
    if (o.size() < 16) return std::nullopt;
    const std::uint32_t kind = std::uint32_t(littleEndian(o.data(), 4));
    const std::uint32_t outputState = std::uint32_t(littleEndian(o.data() + 4, 4));
    const std::uint32_t outputReaders = std::uint32_t(littleEndian(o.data() + 8, 4));
    const std::uint64_t nameLength = littleEndian(o.data() + 12, 4);
    if (kind < 1 || kind > 3 || nameLength > 256 || nameLength > o.size() - 16) return std::nullopt;
    const std::string name(o.begin() + 16, o.begin() + 16 + std::ptrdiff_t(nameLength));
    const std::string message(o.begin() + 16 + std::ptrdiff_t(nameLength), o.end());
    if (message.size() > 1024 || !printable(name) || !stateAgrees(outputState, outputReaders, message))
      return std::nullopt;
    status.outputs.push_back({static_cast<fw::CameraOutputKind>(kind),
                              static_cast<fw::CameraState>(outputState), outputReaders, name, message});
  }
  return status;
}

const fw::wire::Limits kServerLimits{fw::kClientMaxComponents, fw::kClientMaxMessageBytes,
                                     fw::kClientMaxMessageBytes};

std::vector<Message> messagesOf(const fw::wire::DecodedStream& d) {
  std::vector<Message> out;
  for (const auto& m : d.messages) out.push_back({m.header.id, m.header.flags, m.components});
  return out;
}

// The decoder fed in pieces; the same result as decodeStream() in one go is expected.
fw::wire::DecodedStream decodeInPieces(std::span<const std::uint8_t> s) {
  fw::wire::DecodedStream out;
  fw::wire::MessageDecoder decoder(kServerLimits);
  fw::fuzz::Pieces pieces(s);
  std::size_t at = 0;
  std::size_t start = 0;
  while (at < s.size()) {
    const std::span<std::uint8_t> buf = decoder.buffer();
    const std::size_t n = std::min({buf.size(), s.size() - at, pieces.next(s.size() - at)});
    std::memcpy(buf.data(), s.data() + at, n);
    at += n;
    const auto result = decoder.commit(n);
    if (result == fw::wire::MessageDecoder::Result::Error) {
      out.error = decoder.error();
      return out;
    }
    if (result == fw::wire::MessageDecoder::Result::Message) {
      fw::wire::DecodedMessage m{decoder.header(), {}};
      for (std::size_t i = 0; i < decoder.componentCount(); ++i) m.components.push_back(decoder.component(i));
      out.messages.push_back(std::move(m));
      start = at;
    }
  }
  out.unfinished = at - start;
  return out;
}

// The decoder refuses a field only once the part of the message that holds it (the header, the
// length table) is complete: feeds it zeros after `s` until it refuses, which must happen
// before it completes another message.
bool refusesWhenCompleted(std::span<const std::uint8_t> s) {
  Bytes padded(s.begin(), s.end());
  padded.resize(s.size() + fw::wire::kHeaderSize + 8 * fw::kClientMaxComponents, 0);
  const fw::wire::DecodedStream d = fw::wire::decodeStream(padded, kServerLimits);
  const fw::wire::DecodedStream before = fw::wire::decodeStream(s, kServerLimits);
  return !d.error.empty() && d.messages.size() == before.messages.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fw::fuzz::mismatch;
  const std::span<const std::uint8_t> s(data, size);
  const fw::wire::DecodedStream whole = fw::wire::decodeStream(s, kServerLimits);
  const fw::wire::DecodedStream pieces = decodeInPieces(s);
  if (messagesOf(whole) != messagesOf(pieces) || whole.error != pieces.error ||
      whole.unfinished != pieces.unfinished)
    mismatch("the decoder reads the stream differently in pieces (" + whole.error + " / " + pieces.error +
             ")");

  const Reading doc = readAsDocumented(s);
  const std::vector<Message> got = messagesOf(whole);
  if (got != doc.messages)
    mismatch("messages differ: decoder " + std::to_string(got.size()) + ", document " +
             std::to_string(doc.messages.size()));
  switch (doc.end) {
    case Reading::End::BetweenMessages:
      if (!whole.error.empty() || whole.unfinished != 0)
        mismatch("a well-formed stream refused or left unfinished: " + whole.error);
      break;
    case Reading::End::InsideMessage:
      if (!whole.error.empty()) mismatch("a message refused before its bytes say so: " + whole.error);
      if (whole.unfinished != size - doc.lastStart) mismatch("the unfinished message starts elsewhere");
      break;
    case Reading::End::Refused:
      if (whole.error.empty()) {
        if (whole.unfinished != size - doc.lastStart) mismatch("a message the document refuses was taken");
        if (!refusesWhenCompleted(s)) mismatch("a message the document refuses is not refused");
      }
      break;
  }

  for (const Message& m : got) {
    if (m.id != fw::kVirtCam_State) continue;
    std::vector<std::span<const std::uint8_t>> views(m.components.begin(), m.components.end());
    const fw::Expected<fw::CameraStatus> status = fw::decodeCameraStatus(views);
    const std::optional<fw::CameraStatus> expected = stateAsDocumented(m.components);
    if (bool(status) != expected.has_value())
      mismatch(std::string("camera state ") +
               (status ? "accepted" : "refused (" + status.error().message + ")") +
               ", the document says the opposite");
    if (status && !(*status == *expected)) mismatch("camera state decoded with other fields");
  }
  return 0;
}
