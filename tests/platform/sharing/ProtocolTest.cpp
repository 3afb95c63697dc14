// Validation of what publishers send: frame notices, pools, ids, names and directory entries.

#include "platform/sharing/Protocol.h"
#include "platform/sharing/ReaderSession.h"
#include "platform/sharing/SharedMemory.h"
#include "platform/sharing/SourceEntry.h"
#include "platform/sharing/Wire.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace fw::sharing {
namespace {

// FrameMessage::check gets the pool's slot count and slot size, and accepts a notice only if its
// slot exists and its rows end inside that slot. Here the slot holds 64 * 4 * 32 = 8192 bytes.
TEST(SharingProtocol, FrameNoticesAreCheckedAgainstTheirSlot) {
  const std::uint64_t slot = 64 * 4 * 32;  // a 64x32 frame
  struct Case {
    const char* what;
    FrameMessage frame;
    bool ok;
  };
  // Fields run pool, slot, width, height, stride, format, sequence. The padded case needs 31 * 256
  // + 60 * 4 = 8176 bytes, while 33 rows need 8448. Stride 252 is whole pixels and its total would
  // fit, so only the 256-byte row rules it out; stride 66 covers a 64-byte row but is no multiple
  // of 4. In the overflow case, 32-bit arithmetic would wrap 8191 * 0xFFFFFFFC + 32768 to just 4
  // bytes, which would seem to fit, so the sum has to be made in a wider type.
  const Case cases[] = {
      {"exact fit", {1, 0, 64, 32, 256, kFormatBGRA, 1, 0}, true},
      {"last slot", {1, 2, 64, 32, 256, kFormatBGRA, 1, 0}, true},
      {"padded rows, last row unpadded", {1, 0, 60, 32, 256, kFormatBGRA, 1, 0}, true},
      {"slot past the pool", {1, 3, 64, 32, 256, kFormatBGRA, 1, 0}, false},
      {"one row too many", {1, 0, 64, 33, 256, kFormatBGRA, 1, 0}, false},
      {"stride shorter than a row", {1, 0, 64, 32, 252, kFormatBGRA, 1, 0}, false},
      {"stride not in whole pixels", {1, 0, 16, 32, 66, kFormatBGRA, 1, 0}, false},
      {"stride times height overflows", {1, 0, 8192, 8192, 0xFFFFFFFC, kFormatBGRA, 1, 0}, false},
      {"zero width", {1, 0, 0, 32, 256, kFormatBGRA, 1, 0}, false},
      {"zero height", {1, 0, 64, 0, 256, kFormatBGRA, 1, 0}, false},
      {"wider than the limit",
       {1, 0, kMaxDimension + 1, 1, (kMaxDimension + 1) * 4, kFormatBGRA, 1, 0},
       false},
      {"another pixel format", {1, 0, 64, 32, 256, 0x32767579, 1, 0}, false},
  };
  for (const Case& c : cases) {
    // Three slots are numbered from zero, so slot 2 is the last one accepted and slot 3 is already
    // outside.
    const Status checked = c.frame.check(3, slot);
    EXPECT_EQ(bool(checked), c.ok) << c.what;
  }
}

TEST(SharingProtocol, PoolsAreBounded) {
  EXPECT_TRUE(PoolMessage({1, 3, 1920 * 1080 * 4}).check());
  EXPECT_FALSE(PoolMessage({1, 0, 1024}).check());
  EXPECT_FALSE(PoolMessage({1, kMaxSlots + 1, 1024}).check());
  EXPECT_FALSE(PoolMessage({1, 2, 0}).check());
  // 8 * 2^62 is 2^65, which wraps to 0 in 64 bits; a plain product compared with the limit would
  // let this pool through.
  EXPECT_FALSE(PoolMessage({1, 8, std::uint64_t(1) << 62}).check()) << "slot count times size overflows";
  // One slot may not use up the whole limit when there are two: together they come to twice
  // kMaxPoolBytes.
  EXPECT_FALSE(PoolMessage({1, 2, kMaxPoolBytes}).check());
}

// The byte layout of every message, as docs/frame-sharing.md gives it: little-endian fields in
// the documented order, so that a publisher written from the document alone is understood.
TEST(SharingProtocol, MessagesHaveTheDocumentedLayout) {
  // Builds a std::string byte by byte, because most layouts contain zero bytes and a plain literal
  // converted to a string would end at the first of them.
  const auto bytes = [](std::initializer_list<int> list) {
    std::string out;
    for (const int b : list) out += char(b);
    return out;
  };
  // The header is the message type followed by the payload length, four bytes each; 16 is the size
  // of a pool payload (4 + 4 + 8).
  EXPECT_EQ(MessageHeader({2, 16}).encode(), bytes({2, 0, 0, 0, 16, 0, 0, 0}));
  // A greeting without an id stops after magic and version: no zero length is written. With an id,
  // a four-byte length and the id's bytes follow.
  EXPECT_EQ(HelloMessage{}.encode(), "FWSH" + bytes({1, 0, 0, 0}));
  EXPECT_EQ((HelloMessage{kMagic, kProtocolVersion, "ab"}.encode()),
            "FWSH" + bytes({1, 0, 0, 0, 2, 0, 0, 0}) + "ab");
  EXPECT_EQ(PoolMessage({7, 3, 0x0102030405}).encode(),
            bytes({7, 0, 0, 0, 3, 0, 0, 0, 5, 4, 3, 2, 1, 0, 0, 0}));
  const FrameMessage frame{9, 2, 640, 360, 2560, kFormatBGRA, 0x1122334455667788, 42};
  const std::string encoded = frame.encode();
  // The first five fields take four bytes each: 640 is 0x0280, sent as 80 02; 360 is 0x0168, sent
  // as 68 01; 2560 is 0x0A00, sent as 00 0A.
  EXPECT_EQ(encoded.substr(0, 20),
            bytes({9, 0, 0, 0, 2, 0, 0, 0, 0x80, 2, 0, 0, 0x68, 1, 0, 0, 0, 10, 0, 0}));
  EXPECT_EQ(encoded.substr(20, 4), "ARGB") << "the format number's bytes on the wire";
  // Sequence and the last field are eight bytes wide, which makes a frame payload 24 + 16 = 40
  // bytes.
  EXPECT_EQ(encoded.substr(24),
            bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 42, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ReleaseMessage({5, 1}).encode(), bytes({5, 0, 0, 0, 1, 0, 0, 0}));

  // Decoding gives the same fields back, and refuses a payload of another size.
  const Expected<FrameMessage> decoded = FrameMessage::decode(encoded);
  ASSERT_TRUE(decoded);
  // Encoding the decoded message again compares all its fields at once.
  EXPECT_EQ(decoded->encode(), encoded);
  EXPECT_FALSE(FrameMessage::decode(encoded.substr(1)));
  EXPECT_FALSE(FrameMessage::decode(encoded + "x"));
  EXPECT_EQ(PoolMessage::decode(PoolMessage({7, 3, 99}).encode())->slotBytes, 99u);
  EXPECT_FALSE(PoolMessage::decode("short"));
  EXPECT_EQ(ReleaseMessage::decode(ReleaseMessage({5, 1}).encode())->slot, 1u);
  EXPECT_FALSE(ReleaseMessage::decode(""));

  // The second argument says whether an id is required: true for a publisher's greeting, false for
  // a reader's.
  const Expected<HelloMessage> greeting =
      HelloMessage::decode("FWSH" + bytes({1, 0, 0, 0, 2, 0, 0, 0}) + "ab", true);
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->magic, kMagic);
  EXPECT_EQ(greeting->id, "ab");
  // The length field says 3 but only two bytes follow, so the declared length must agree with what
  // arrived.
  EXPECT_FALSE(HelloMessage::decode("FWSH" + bytes({1, 0, 0, 0, 3, 0, 0, 0}) + "ab", true)) << "id length";
  EXPECT_FALSE(HelloMessage::decode("FWSH" + bytes({1, 0, 0, 0}), true)) << "no id";
  EXPECT_TRUE(HelloMessage::decode("FWSH" + bytes({1, 0, 0, 0, 9}), false)) << "a reader's may grow";
  // Trailing bytes are tolerated in a reader's greeting, but magic and version must both be there.
  EXPECT_FALSE(HelloMessage::decode("FWSH", false));
}

TEST(SharingReaderSession, FrameSequencesIncreaseFromWhereverThePublisherStarts) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> sequences;  // each frame into a slot of its own
    std::size_t accepted;                  // frames before the publisher is dropped
  };
  // The first sequence may be any number, 0 included, so a session can't treat 0 as "already
  // seen". After that each one must be strictly greater than the last; gaps are fine, up to the
  // largest 64-bit value.
  const Case cases[] = {
      {"from 0", {0, 1, 2}, 3},
      {"from 1, as the publisher library counts", {1, 2, 3}, 3},
      {"from far up, with gaps", {1000, 5000, ~std::uint64_t{0}}, 3},
      {"0 twice", {0, 0}, 1},
      {"a step back", {5, 7, 6}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReaderSession session("cam1");
    ASSERT_TRUE(session.receive(MessageType::Hello, HelloMessage{kMagic, kProtocolVersion, "cam1"}.encode()));
    // Three slots of 64 bytes are enough for the longest case, which sends three frames.
    ASSERT_TRUE(session.receive(MessageType::Pool, PoolMessage{1, 3, 64}.encode()));
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < c.sequences.size(); ++i) {
      // A 4x4 frame with 16-byte rows fills its 64-byte slot exactly, and each frame uses a new
      // slot, so only the sequence number can cause a refusal.
      const FrameMessage frame{1, std::uint32_t(i), 4, 4, 16, kFormatBGRA, c.sequences[i], 0};
      if (!session.receive(MessageType::Frame, frame.encode())) break;
      ++accepted;
    }
    EXPECT_EQ(accepted, c.accepted);
  }
}

TEST(SharingProtocol, IdsArePlainTokens) {
  for (const char* good : {"a", "0f3c9a", "Camera-1_b.2", "550e8400-e29b-41d4-a716-446655440000"}) {
    EXPECT_TRUE(isServerId(good)) << good;
  }
  // Ids become file names in the sources folder, so separators and a leading dot are refused,
  // although a dot further in is fine, as in "Camera-1_b.2".
  for (const char* bad :
       {"", ".hidden", "../x", "a/b", "a b", "tab\tid", "new\nline", "caf\xc3\xa9", "semi;colon"}) {
    EXPECT_FALSE(isServerId(bad)) << bad;
  }
  EXPECT_TRUE(isServerId(std::string(kMaxIdLength, 'a')));
  EXPECT_FALSE(isServerId(std::string(kMaxIdLength + 1, 'a')));
}

TEST(SharingProtocol, Utf8IsValidatedStrictly) {
  for (const char* good : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xa5"}) {
    EXPECT_TRUE(isValidUtf8(good)) << good;
  }
  // In order: a byte that UTF-8 never uses, a sequence cut short, "/" encoded overlong in two and
  // in three bytes, the surrogate U+D800, U+110000 just past the last code point, and a
  // continuation byte with no lead.
  for (const char* bad :
       {"\xff", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ab\x80"}) {
    EXPECT_FALSE(isValidUtf8(bad)) << testing::PrintToString(std::string(bad));
  }
}

TEST(SharingProtocol, EntriesAreValidatedBeforeTheyBecomeDescriptions) {
  // The second argument is the id that the entry's file name stands for; the id inside the JSON
  // must match it.
  const auto good =
      parseSourceEntry(R"({"version":1,"id":"cam1","name":"Main","appName":"Player","pid":7})", "cam1");
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->value(SyphonServerDescriptionUUIDKey).toString(), "cam1");
  EXPECT_EQ(good->value(SyphonServerDescriptionNameKey).toString(), "Main");
  EXPECT_EQ(good->value(SyphonServerDescriptionAppNameKey).toString(), "Player");

  const auto nameless = parseSourceEntry(R"({"version":1,"id":"cam1"})", "cam1");
  ASSERT_TRUE(nameless);
  // A missing name leaves its key out of the description instead of storing an empty string.
  EXPECT_FALSE(nameless->contains(SyphonServerDescriptionNameKey));

  const QByteArray longName =
      "{\"version\":1,\"id\":\"cam1\",\"name\":\"" + QByteArray(int(kMaxNameBytes) + 1, 'x') + "\"}";
  // The surrogate cases are plain ASCII escapes, so a UTF-8 check on the raw bytes passes them;
  // they only show up once the JSON strings are decoded.
  const std::pair<const char*, QByteArray> bad[] = {
      {"not UTF-8", "{\"version\":1,\"id\":\"cam1\",\"name\":\"\xff\xfe\"}"},
      {"id not a token", R"({"version":1,"id":"../../etc","name":"x"})"},
      {"id differs from its file", R"({"version":1,"id":"cam2"})"},
      {"id missing", R"({"version":1,"name":"x"})"},
      {"id not a string", R"({"version":1,"id":5})"},
      {"unknown version", R"({"version":2,"id":"cam1"})"},
      {"no version", R"({"id":"cam1"})"},
      {"name not a string", R"({"version":1,"id":"cam1","name":["x"]})"},
      {"name too long", longName},
      {"name with an unpaired surrogate", R"({"version":1,"id":"cam1","name":"a\ud800"})"},
      {"appName with an unpaired surrogate", R"({"version":1,"id":"cam1","appName":"\udc00b"})"},
      {"not an object", R"(["cam1"])"},
      {"broken JSON", R"({"version":1,"id":"cam1")"},
      {"too large", QByteArray(int(kMaxEntryBytes) + 1, ' ')},
  };
  for (const auto& [what, bytes] : bad) {
    const auto parsed = parseSourceEntry(bytes, "cam1");
    ASSERT_FALSE(parsed) << what;
    EXPECT_FALSE(parsed.error().message.empty()) << what;
  }
}

TEST(SharingProtocol, NamesAreShownWithoutControlsAndWithRightToLeftTextIsolated) {
  const QString fffd(QChar(0xFFFD));
  const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
  const QString hebrew = QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 1");
  // The escapes sit in raw strings, so the JSON parser resolves them, not the compiler. Every
  // control or direction character becomes one U+FFFD, so "\r\n" gives two. Isolate marks are only
  // kept when the parser adds them itself: U+2067 from a publisher is replaced, while a name with
  // right-to-left letters is wrapped whole in U+2068 and U+2069. U+10900 arrives as the pair D802
  // DD00, so looking at single UTF-16 units would miss it.
  const std::pair<const char*, QString> cases[] = {
      {R"("Main")", "Main"},
      {R"("Caf\u00e9 \ud83c\udfa5")", QString::fromUtf8("Caf\xc3\xa9 \xf0\x9f\x8e\xa5")},
      {R"("a\u0000b")", "a" + fffd + "b"},
      {R"("two\nlines\r\n")", "two" + fffd + "lines" + fffd + fffd},
      {R"("tab\there")", "tab" + fffd + "here"},
      {R"("c1\u0085\u009b")", "c1" + fffd + fffd},
      {R"("sep\u2028\u2029")", "sep" + fffd + fffd},
      // An override that would show "exe.gnp" as "png.exe", and an isolate left open.
      {R"("\u202eexe.gnp")", fffd + "exe.gnp"},
      {R"("x\u2067y")", "x" + fffd + "y"},
      // Right-to-left text keeps its order inside an isolate of its own.
      {R"("\u05e9\u05dc\u05d5\u05dd 1")", fsi + hebrew + pdi},
      // Right-to-left letters outside the Basic Multilingual Plane count too (U+10900).
      {R"("\ud802\udd00")", fsi + QString::fromUtf8("\xf0\x90\xa4\x80") + pdi},
  };
  for (const auto& [json, shown] : cases) {
    // The same JSON string serves as name and appName, since both must be shown by the same rules.
    const QByteArray entry =
        QByteArray(R"({"version":1,"id":"cam1","name":)") + json + R"(,"appName":)" + json + "}";
    const auto parsed = parseSourceEntry(entry, "cam1");
    ASSERT_TRUE(parsed) << json << ": " << parsed.error().message;
    EXPECT_EQ(parsed->value(SyphonServerDescriptionNameKey).toString(), shown) << json;
    EXPECT_EQ(parsed->value(SyphonServerDescriptionAppNameKey).toString(), shown) << json;
  }
}

TEST(SharingProtocol, SourcesFolderBelongsToTheUserAlone) {
  test::IsolatedEnvironment env;
  const std::string runtime = QFile::encodeName(env.runtimeDir()).toStdString();
  const std::string base = runtime + "/framewell";
  const auto modeOf = [](const std::string& path) {
    struct stat st {};
    // lstat describes a link itself instead of its target. If it fails, the zeroed struct yields
    // mode 0, which matches none of the expected values.
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  };

  EXPECT_FALSE(prepareSourcesFolder(false)) << "checking creates nothing";
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(base)));
  // Missing folders are made private.
  const Expected<std::string> made = prepareSourcesFolder(true);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, base + "/sources");
  EXPECT_EQ(modeOf(base), 0700u);
  EXPECT_EQ(modeOf(base + "/sources"), 0700u);
  EXPECT_TRUE(prepareSourcesFolder(false));

  // A folder of ours that others may enter is made private again.
  ASSERT_EQ(chmod((base + "/sources").c_str(), 0755), 0);
  // Passing false only rules out creating folders; wrong permissions on an existing one are still
  // repaired.
  EXPECT_TRUE(prepareSourcesFolder(false));
  EXPECT_EQ(modeOf(base + "/sources"), 0700u);

  // Points XDG_RUNTIME_DIR at a fresh folder, lets `plant` put something unsuitable where
  // "framewell" belongs, and expects a refusal whose message contains `reason`.
  const auto refusedWhen = [&](const std::function<void(const std::string&)>& plant, const char* reason) {
    SCOPED_TRACE(reason);
    test::TempDir root;
    const std::string other = QFile::encodeName(root.path()).toStdString();
    qputenv("XDG_RUNTIME_DIR", root.path().toLocal8Bit());
    plant(other + "/framewell");
    const Expected<std::string> prepared = prepareSourcesFolder(true);
    ASSERT_FALSE(prepared);
    EXPECT_NE(prepared.error().message.find(reason), std::string::npos) << prepared.error().message;
    qputenv("XDG_RUNTIME_DIR", env.runtimeDir().toLocal8Bit());
  };
  // The link leads to the folder that was accepted above, so being a link is the only ground for
  // refusing it.
  refusedWhen([&](const std::string& path) { symlink(base.c_str(), path.c_str()); }, "symbolic link");
  refusedWhen([](const std::string& path) { QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly); },
              "not a folder");
  // Giving a folder to another user takes root, so this case is left out for ordinary users.
  if (geteuid() == 0) {
    refusedWhen(
        [](const std::string& path) {
          mkdir(path.c_str(), 0700);
          [[maybe_unused]] const int changed = chown(path.c_str(), 65534, 65534);
        },
        "another user");
  }
}

TEST(SharingProtocol, SourcesFolderWithoutRuntimeFolderIsPerUserInTmp) {
  test::IsolatedEnvironment env;
  EXPECT_EQ(sourcesFolderPath(), QFile::encodeName(env.runtimeDir()).toStdString() + "/framewell/sources");
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(sourcesFolderPath(), "/tmp/framewell-" + std::to_string(getuid()) + "/sources");
  // A relative path is treated like an unset variable, and the folder in /tmp, with the user's
  // number in its name, is used instead.
  qputenv("XDG_RUNTIME_DIR", "relative/dir");
  EXPECT_EQ(sourcesFolderPath(), "/tmp/framewell-" + std::to_string(getuid()) + "/sources");
}

// Cuts what `writer` sent through a real socket pair into messages the way the readers do,
// claiming each pool's memory; the error that ended the reading, if any.
std::optional<std::string> readAll(int fd, std::vector<MessageType>* types, int* claimed) {
  MessageReader in;
  for (;;) {
    const Expected<MessageReader::Stream> stream = in.readFrom(fd);
    if (!stream) return stream.error().message;
    for (;;) {
      // There are three outcomes: an error, a message, or an empty optional when no complete
      // message is buffered and the socket must be read again.
      Expected<std::optional<Message>> m = in.next();
      if (!m) return m.error().message;
      if (!*m) break;
      types->push_back((*m)->type);
      if ((*m)->type == MessageType::Pool && in.takeFd()) ++*claimed;
    }
    // Checked only after the inner loop has emptied the buffer, so messages that arrived just
    // before the close are still counted.
    if (*stream == MessageReader::Stream::Closed) return std::nullopt;
  }
}

TEST(SharingWire, DescriptorsAreCountedAgainstTheMessagesThatCarryThem) {
  const auto memory = [] {
    Expected<SharedMemory> m = SharedMemory::create("wire-test", 4096);
    EXPECT_TRUE(m);
    // The duplicate keeps the memory alive after `m` is destroyed on return.
    return m ? *m->duplicateFd() : UniqueFd();
  };
  struct Case {
    const char* what;
    int pools;     // pools back to back, each with its memory in its own send
    bool strayFd;  // a frame notice that carries a descriptor
    bool twoFdsInOneSend;
    const char* error;  // nullptr: read to the end
  };
  const Case cases[] = {
      {"three size changes back to back", 3, false, false, nullptr},
      {"eight", 8, false, false, nullptr},
      {"a descriptor with another message", 1, true, false, "without a pool message"},
      {"two descriptors in one send", 1, false, true, "too many file descriptors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd reader(pair[0]), writer(pair[1]);
    MessageWriter out;
    out.queue(MessageType::Hello, HelloMessage{kMagic, kProtocolVersion, "wire"}.encode());
    for (int i = 0; i < c.pools; ++i) {
      // Pools are numbered from 1, so the frame notice queued after them, which uses c.pools as
      // its pool, names the newest one.
      out.queue(MessageType::Pool, PoolMessage{std::uint32_t(i + 1), 1, 4096}.encode(), memory());
    }
    const std::string frame = FrameMessage{std::uint32_t(c.pools), 0, 4, 4, 16, kFormatBGRA, 1, 0}.encode();
    out.queue(MessageType::Frame, frame, c.strayFd ? memory() : UniqueFd());
    ASSERT_TRUE(out.flush(writer.get()));
    if (c.twoFdsInOneSend) {
      // A hand-made send: one Pool message with two descriptors.
      const std::string bytes = MessageHeader{2, 16}.encode() + PoolMessage{9, 1, 4096}.encode();
      UniqueFd a = memory(), b = memory();
      iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
      // The buffer must be aligned for cmsghdr. CMSG_SPACE counts the padding after the data,
      // while cmsg_len below takes CMSG_LEN, which doesn't.
      alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(2 * sizeof(int));
      const int fds[2] = {a.get(), b.get()};
      std::memcpy(CMSG_DATA(cm), fds, sizeof(fds));
      // Once sent, the descriptors in flight hold their own references, so `a` and `b` may close
      // at the end of this block.
      ASSERT_EQ(sendmsg(writer.get(), &msg, MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    writer.reset();  // everything is in the reader's socket before it reads
    std::vector<MessageType> types;
    int claimed = 0;
    const std::optional<std::string> error = readAll(reader.get(), &types, &claimed);
    if (c.error == nullptr) {
      EXPECT_FALSE(error) << *error;
      EXPECT_EQ(claimed, c.pools);
      // The two extra messages are the greeting and the frame notice.
      EXPECT_EQ(types.size(), std::size_t(c.pools + 2));
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    }
  }
}

}  // namespace
}  // namespace fw::sharing
