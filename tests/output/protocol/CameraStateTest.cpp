// The camera's state message: what the server accepts, read from bytes as they come off the
// wire, and that the camera's encoding of every valid state is read back unchanged.

#include "output/protocol/CameraState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace fw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes are in the machine's own order, as memcpy leaves them.
Bytes u32(std::uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
// Takes arbitrary bytes, valid UTF-8 or not. A literal ends at its first null on the way into the
// string_view, which is why the Nul case spells out its bytes instead.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// One output's component: kind, state, readers, name length, name, message.
Bytes output(std::uint32_t kind, std::uint32_t state, std::uint32_t readers, std::string_view name,
             std::string_view message = {}, std::optional<std::uint32_t> nameLength = {}) {
  Bytes b;
  // Four words make a fixed head of 16 bytes. Only the name's length is stated, so the message is
  // whatever follows the name. A given nameLength replaces the true one: "abc" with 4 claims one
  // byte more than the component holds.
  for (const std::uint32_t v : {kind, state, readers, nameLength.value_or(std::uint32_t(name.size()))}) {
    const Bytes n = u32(v);
    b.insert(b.end(), n.begin(), n.end());
  }
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), message.begin(), message.end());
  return b;
}
const Bytes kReady = u32(1);
const Bytes kNobody = u32(0);

// The spans only look into parts, which therefore has to outlive the call. The encoding test
// passes a temporary and uses the result afterwards, so a decoded status must own its text.
Expected<CameraStatus> decode(const std::vector<Bytes>& parts) {
  std::vector<std::span<const std::uint8_t>> views(parts.begin(), parts.end());
  return decodeCameraStatus(views);
}

// Stands in both places where a failure message may appear, the camera's own component and that of
// an output.
const std::string kAdvice = "No v4l2loopback device: run sudo modprobe v4l2loopback card_label=Framewell";

// The error needs to be only a part of the decoder's message, enough to show which rule refused
// the input.
struct Case {
  const char* name;
  std::vector<Bytes> parts;
  const char* error;  // null: accepted
};

// Keeps gtest from dumping the raw bytes of the parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProtocolCameraState : public ::testing::TestWithParam<Case> {};

// Checks only whether the input is accepted, or why it is not. That the decoded values are right
// is left to the encoding test below.
TEST_P(ProtocolCameraState, IsReadStrictly) {
  const Case& c = GetParam();
  const Expected<CameraStatus> got = decode(c.parts);
  if (c.error == nullptr) {
    ASSERT_TRUE(got) << got.error().message;
    return;
  }
  // Fatal, because there is no error to read from an accepted status.
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
}

// The first three components are state, readers and message; each further one is an output, eight
// at most, so nine make "12 in all". Being in use needs readers, a known count or kReadersUnknown;
// ready allows 0 or unknown; a message needs a failure. Outputs obey the same rules. Limits are
// tested on both sides: 1024 and 1025 message bytes, 256 and 257 for a name. The text cases sit on
// the edges of UTF-8: \xed\xa0\x80 would be U+D800, the first surrogate, and \xf4\x90\x80\x80
// would be U+110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolCameraState,
    ::testing::Values(
        Case{"Ready", {u32(1), u32(0), {}}, nullptr},
        Case{"ReadyOutputsCannotTell", {u32(1), u32(kReadersUnknown), {}}, nullptr},
        Case{"InUseByTwo", {u32(2), u32(2), {}}, nullptr},
        Case{"InUseCountUnknown", {u32(2), u32(kReadersUnknown), {}}, nullptr},
        Case{"FailedWithAdvice", {u32(3), u32(0), text(kAdvice)}, nullptr},
        Case{"MessageOfExactly1024Bytes", {u32(3), u32(0), Bytes(1024, 'a')}, nullptr},
        Case{"NonAsciiText",
             {u32(3), u32(0), text("Kamera gesperrt: \xc3\xa4\xe2\x82\xac\xf0\x9f\x93\xb7")},
             nullptr},
        Case{"TwoComponents", {u32(1), u32(0)}, "3 components"},
        Case{"ThreeOutputs",
             {u32(2),
              u32(2),
              {},
              output(1, 3, 0, "", kAdvice),
              output(2, 2, 2, "framewell-camera"),
              output(3, 1, kReadersUnknown, "stdout")},
             nullptr},
        Case{"EightOutputs",
             {kReady,
              kNobody,
              {},
              output(1, 1, 0, "/dev/video10"),
              output(1, 1, 0, "/dev/video11"),
              output(1, 1, 0, "/dev/video12"),
              output(1, 1, 0, "/dev/video13"),
              output(1, 1, 0, "/dev/video14"),
              output(1, 1, 0, "/dev/video15"),
              output(2, 1, 0, "a"),
              output(3, 1, 0, "b")},
             nullptr},
        Case{"NineOutputs",
             {kReady,
              kNobody,
              {},
              output(1, 1, 0, "1"),
              output(1, 1, 0, "2"),
              output(1, 1, 0, "3"),
              output(1, 1, 0, "4"),
              output(1, 1, 0, "5"),
              output(1, 1, 0, "6"),
              output(1, 1, 0, "7"),
              output(1, 1, 0, "8"),
              output(1, 1, 0, "9")},
             "not 12 in all"},
        Case{"LongestNameAndMessage",
             {kReady, kNobody, {}, output(1, 3, 0, std::string(256, 'n'), std::string(1024, 'm'))},
             nullptr},
        Case{"EmptyOutput", {kReady, kNobody, {}, {}}, "output 1 state has 0 bytes (at least 16)"},
        Case{"OutputKindZero", {kReady, kNobody, {}, output(0, 1, 0, "x")}, "unknown kind 0"},
        Case{"OutputKindFour", {kReady, kNobody, {}, output(4, 1, 0, "x")}, "unknown kind 4"},
        Case{"OutputStateFour",
             {kReady, kNobody, {}, output(1, 1, 0, "ok"), output(2, 4, 0, "x")},
             "unknown output 2 state 4"},
        Case{"OutputInUseByNobody", {kReady, kNobody, {}, output(2, 2, 0, "x")}, "with 0 readers"},
        Case{"OutputReadyWithReaders", {kReady, kNobody, {}, output(2, 1, 5, "x")}, "with 5 readers"},
        Case{"OutputNameBeyondComponent",
             {kReady, kNobody, {}, output(1, 1, 0, "abc", {}, 4)},
             "has 4 bytes (at most 3)"},
        Case{"OutputNameOf257Bytes",
             {kReady, kNobody, {}, output(1, 1, 0, std::string(257, 'n'))},
             "257 bytes (at most 256)"},
        Case{"OutputMessageOf1025Bytes",
             {kReady, kNobody, {}, output(1, 3, 0, "", std::string(1025, 'm'))},
             "1025 bytes (at most 1024)"},
        Case{"OutputMessageWhileReady", {kReady, kNobody, {}, output(1, 1, 0, "x", "hi")}, "has not failed"},
        Case{"OutputNameWithNewline",
             {kReady, kNobody, {}, output(1, 1, 0, "a\nb")},
             "name in the output 1 state is not printable"},
        Case{"OutputMessageCutUtf8",
             {kReady, kNobody, {}, output(1, 3, 0, "x", "ab\xe2\x82")},
             "not printable"},
        Case{"ShortState", {Bytes{1, 0}, u32(0), {}}, "instead of 4"},
        Case{"LongReaders", {u32(1), Bytes(8), {}}, "instead of 4"},
        Case{"StateZero", {u32(0), u32(0), {}}, "unknown camera state 0"},
        Case{"StateFour", {u32(4), u32(0), {}}, "unknown camera state 4"},
        Case{"InUseByNobody", {u32(2), u32(0), {}}, "with 0 readers"},
        Case{"ReadyWithReaders", {u32(1), u32(3), {}}, "with 3 readers"},
        Case{"MessageOf1025Bytes", {u32(3), u32(0), Bytes(1025, 'a')}, "1025 bytes"},
        Case{"MessageWhileReady", {u32(1), u32(0), text("hello")}, "has not failed"},
        Case{"Newline", {u32(3), u32(0), text("two\nlines")}, "not printable"},
        Case{"Nul", {u32(3), u32(0), Bytes{'a', 0, 'b'}}, "not printable"},
        Case{"C1Control", {u32(3), u32(0), text("a\xc2\x85")}, "not printable"},
        Case{"Overlong", {u32(3), u32(0), text("\xc0\xaf")}, "not printable"},
        Case{"Surrogate", {u32(3), u32(0), text("\xed\xa0\x80")}, "not printable"},
        Case{"BeyondUnicode", {u32(3), u32(0), text("\xf4\x90\x80\x80")}, "not printable"},
        Case{"Truncated", {u32(3), u32(0), text("ab\xe2\x82")}, "not printable"},
        Case{"LoneContinuation", {u32(3), u32(0), text("\x80")}, "not printable"}),
    [](const auto& p) { return std::string(p.param.name); });

// Goes through the encoder and the decoder in turn, so a field that either drops, swaps or cuts
// shows as a difference. This also covers a failed camera with an unknown reader count, which the
// table above does not have.
TEST(ProtocolCameraStateEncoding, EveryValidStateReadsBackUnchanged) {
  // The last status has one output of each kind, two in use and one failed, with differing reader
  // counts and a name beyond ASCII, so outputs that were mixed up could not compare equal.
  for (const CameraStatus& status :
       {CameraStatus{CameraState::Ready, 0, ""}, CameraStatus{CameraState::Ready, kReadersUnknown, ""},
        CameraStatus{CameraState::InUse, 1, ""}, CameraStatus{CameraState::Failed, kReadersUnknown, kAdvice},
        CameraStatus{CameraState::InUse,
                     3,
                     "",
                     {{CameraOutputKind::V4L2, CameraState::InUse, 2, "/dev/video10", ""},
                      {CameraOutputKind::PipeWire, CameraState::InUse, 1, "Framewell \xc3\xa4", ""},
                      {CameraOutputKind::Raw, CameraState::Failed, 0, "", kAdvice}}}}) {
    const auto parts = encodeCameraStatus(status);
    const Expected<CameraStatus> back = decode({parts.begin(), parts.end()});
    // Fatal, since the comparison below reads the decoded value.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, status);
  }
}

}  // namespace
}  // namespace fw
