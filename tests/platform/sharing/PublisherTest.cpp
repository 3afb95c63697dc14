// The publisher library seen from a raw reader on the wire: what lands in shared memory, how
// slots change hands, and that a reader who keeps every slot never holds the publisher up.

#include "platform/foundation/Posix.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/sharing/Protocol.h"
#include "platform/sharing/PublishedEntry.h"
#include "platform/sharing/Publisher.h"
#include "platform/sharing/SourceEntry.h"
#include "platform/sharing/Wire.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace fw::sharing {
namespace {

// A reader that speaks the protocol by hand, driving the publisher between reads.
class RawReader {
 public:
  // The connection and greeting are made before the publisher is served at all: connecting to a
  // listening Unix stream socket succeeds once the connection is in the listener's queue, and the
  // greeting waits in the socket until the publisher reads it. A test passes another `magic` to
  // send a greeting the publisher must refuse.
  RawReader(Publisher& publisher, std::uint32_t magic = kMagic) : publisher_(publisher) {
    // Reader and publisher share one thread, so a read that blocked would also stop the publisher
    // from being served, and the awaited data would never come.
    fd_ = UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const auto address = posix::unixAddress(publisher.socketPath());
    EXPECT_TRUE(address);
    EXPECT_EQ(connect(fd_.get(), address->get(), address->length), 0);
    out_.queue(MessageType::Hello, HelloMessage{magic, kProtocolVersion, std::nullopt}.encode());
    flush();
  }

  // The next message of `type`, serving the publisher while waiting; skips others.
  std::optional<Message> next(MessageType type) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      // One read can bring several messages. Those after the one returned stay in `in_`, so
      // buffered messages are tried before the socket is read again.
      for (auto m = in_.next(); m && *m; m = in_.next()) {
        // A Pool message is returned with its descriptor still in `in_`. The caller takes it with
        // map() before asking for further messages.
        if ((*m)->type == type) return **m;
        // The memory of a pool passed over is not wanted.
        if ((*m)->type == MessageType::Pool) in_.takeFd();
      }
      publisher_.service(5);
      pollfd p{fd_.get(), POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        const auto stream = in_.readFrom(fd_.get());
        // A failed read or an ended stream gives up at once instead of waiting out the five
        // seconds.
        if (!stream || *stream != MessageReader::Stream::Open) return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Maps the pool of the last Pool message.
  const std::uint8_t* map(const PoolMessage& pool) {
    // Takes the descriptor that came with the Pool message. It is closed on return, which leaves
    // the mapping intact: a mapping outlives the descriptor it was made from.
    std::optional<UniqueFd> fd = in_.takeFd();
    EXPECT_TRUE(fd);
    if (!fd) return nullptr;
    // Without the shrink seal the memory could be cut short after it was mapped, and touching a
    // page past the new end would kill the reader with SIGBUS.
    const int seals = fcntl(fd->get(), F_GET_SEALS);
    EXPECT_TRUE(seals >= 0 && (seals & F_SEAL_SHRINK) != 0);
    // One mapping covers the whole pool, so slot n begins at n * slotBytes from the returned
    // pointer.
    mappedBytes_ = pool.slotBytes * pool.slotCount;
    void* p = mmap(nullptr, mappedBytes_, PROT_READ, MAP_SHARED, fd->get(), 0);
    EXPECT_NE(p, MAP_FAILED);
    // MAP_FAILED is not a null pointer. Turning it into one lets callers test the result plainly
    // and lets the destructor skip munmap.
    mapped_ = p == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(p);
    return mapped_;
  }

  // This only sends the message. The slot is free again once the publisher has been served and has
  // read it.
  void release(std::uint32_t generation, std::uint32_t slot) {
    out_.queue(MessageType::Release, ReleaseMessage{generation, slot}.encode());
    flush();
  }

  // Reads without polling first, which works because the socket is non-blocking. Whatever arrives
  // is left unexamined; a read error counts as closed, just like an end of stream.
  bool closedByPublisher() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      publisher_.service(5);
      const auto stream = in_.readFrom(fd_.get());
      if (!stream || *stream != MessageReader::Stream::Open) return true;
    }
    return false;
  }

  ~RawReader() {
    if (mapped_ != nullptr) munmap(const_cast<std::uint8_t*>(mapped_), mappedBytes_);
  }

 private:
  void flush() { EXPECT_TRUE(out_.flush(fd_.get())); }

  // Held by reference, so the publisher must outlive the reader. The tests declare the reader
  // after `created`, and it is therefore destroyed first.
  Publisher& publisher_;
  UniqueFd fd_;
  MessageReader in_;
  MessageWriter out_;
  const std::uint8_t* mapped_ = nullptr;
  std::size_t mappedBytes_ = 0;
};

// A w x h picture whose pixel (x, y) holds x, y, 0x5A, 0xFF, with `stride` bytes per row.
std::vector<std::uint8_t> numbered(std::uint32_t w, std::uint32_t h, std::size_t stride) {
  // Padding holds 0xEE, so bytes copied from beyond a row's pixels show up as wrong. At width 5
  // and stride 32, each row is 20 bytes of pixels and 12 of padding.
  std::vector<std::uint8_t> p(stride * h, 0xEE);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.data() + y * stride + x * 4;
      // Coordinates are cut to a byte, so pixels are told apart only in pictures of at most 256 by
      // 256.
      px[0] = std::uint8_t(x);
      px[1] = std::uint8_t(y);
      px[2] = 0x5A;
      px[3] = 0xFF;
    }
  }
  return p;
}

TEST(SharingPublisher, FramesLandBottomRowFirstInTheAnnouncedSlot) {
  test::IsolatedEnvironment env;
  auto created = Publisher::create({"Layout", "test", "layout-1", 3, {}});
  ASSERT_TRUE(created) << created.error().message;
  Publisher* publisher = created->get();
  RawReader reader(*publisher);
  auto hello = reader.next(MessageType::Hello);
  ASSERT_TRUE(hello);
  // The id is the tail of the payload, from byte 12 to its end, so this also shows that nothing
  // follows it.
  EXPECT_EQ(hello->payload.substr(12), "layout-1");
  while (publisher->readerCount() == 0) publisher->service(5);
  publisher->service(20);  // the reader's greeting

  std::uint32_t lastGeneration = 0;
  // The first size has padded rows (5 * 4 = 20 bytes of pixels in a stride of 32), the second has
  // tight ones (7 * 4 = 28). Both must arrive packed.
  for (const auto& [w, h, stride] :
       {std::tuple<std::uint32_t, std::uint32_t, std::size_t>{5, 3, 32}, {7, 4, 28}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const auto picture = numbered(w, h, stride);
    publisher->publishFrame(picture.data(), stride, w, h, 1234);
    auto poolMessage = reader.next(MessageType::Pool);
    ASSERT_TRUE(poolMessage);
    const Expected<PoolMessage> decodedPool = PoolMessage::decode(poolMessage->payload);
    ASSERT_TRUE(decodedPool);
    const PoolMessage pool = *decodedPool;
    // `lastGeneration` starts at 0, so the first pool must also have a generation other than 0.
    EXPECT_NE(pool.generation, lastGeneration) << "a new size comes with a new pool";
    lastGeneration = pool.generation;
    EXPECT_EQ(pool.slotCount, 3u);
    const std::uint8_t* memory = reader.map(pool);
    ASSERT_TRUE(memory);
    auto frameMessage = reader.next(MessageType::Frame);
    ASSERT_TRUE(frameMessage);
    const Expected<FrameMessage> decodedFrame = FrameMessage::decode(frameMessage->payload);
    ASSERT_TRUE(decodedFrame);
    const FrameMessage frame = *decodedFrame;
    // Slot and stride are checked against the pool before they are used below to compute addresses
    // in the mapping.
    EXPECT_TRUE(frame.check(pool.slotCount, pool.slotBytes));
    EXPECT_EQ(frame.generation, pool.generation);
    EXPECT_EQ(frame.width, w);
    EXPECT_EQ(frame.height, h);
    EXPECT_EQ(frame.stride, w * 4) << "rows are packed whatever the caller's stride";
    EXPECT_EQ(frame.timestampNs, 1234u);
    const std::uint8_t* slot = memory + frame.slot * pool.slotBytes;
    for (std::uint32_t row = 0; row < h; ++row) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* px = slot + row * frame.stride + x * 4;
        ASSERT_EQ(px[0], x);
        // For height 3, slot rows 0, 1 and 2 must hold picture rows 2, 1 and 0.
        ASSERT_EQ(px[1], h - 1 - row) << "row " << row << " of the slot is picture row " << int(px[1]);
        ASSERT_EQ(px[2], 0x5A);
      }
    }
    reader.release(frame.generation, frame.slot);
  }
}

TEST(SharingPublisher, EveryReaderGetsEveryFrameInItsOwnPool) {
  test::IsolatedEnvironment env;
  auto created = Publisher::create({"", "", "two-1", 3, {}});
  ASSERT_TRUE(created) << created.error().message;
  Publisher* publisher = created->get();
  // Both readers connect before anything is published, so a single publishFrame() has to reach the
  // two of them.
  RawReader first(*publisher), second(*publisher);
  ASSERT_TRUE(first.next(MessageType::Hello));
  ASSERT_TRUE(second.next(MessageType::Hello));
  publisher->service(20);
  ASSERT_EQ(publisher->readerCount(), 2u);
  const auto picture = numbered(4, 4, 16);
  publisher->publishFrame(picture.data(), 16, 4, 4, 0);
  for (RawReader* reader : {&first, &second}) {
    auto poolMessage = reader->next(MessageType::Pool);
    ASSERT_TRUE(poolMessage);
    const Expected<PoolMessage> decodedPool = PoolMessage::decode(poolMessage->payload);
    ASSERT_TRUE(decodedPool);
    const PoolMessage pool = *decodedPool;
    const std::uint8_t* memory = reader->map(pool);
    auto frameMessage = reader->next(MessageType::Frame);
    ASSERT_TRUE(memory && frameMessage);
    const Expected<FrameMessage> decodedFrame = FrameMessage::decode(frameMessage->payload);
    ASSERT_TRUE(decodedFrame);
    const FrameMessage frame = *decodedFrame;
    // Byte 1 of a pixel is its picture row. In a picture 4 high, the first pixel of the slot must
    // therefore carry 3.
    EXPECT_EQ(memory[frame.slot * pool.slotBytes + 1], 3) << "the bottom row comes first";
  }
}

TEST(SharingPublisher, ReaderHoldingEverySlotMissesFramesWithoutHoldingThePublisherUp) {
  test::IsolatedEnvironment env;
  auto created = Publisher::create({"", "", "stuck-1", 3, {}});
  ASSERT_TRUE(created) << created.error().message;
  Publisher* publisher = created->get();
  RawReader reader(*publisher);
  ASSERT_TRUE(reader.next(MessageType::Hello));
  publisher->service(20);
  const auto picture = numbered(8, 8, 32);

  std::vector<FrameMessage> frames;
  // The reader takes nothing in and releases nothing during these 50 frames, so the three slots
  // fill and stay taken.
  for (int i = 0; i < 50; ++i) {
    publisher->publishFrame(picture.data(), 32, 8, 8, 0);
    publisher->service(0);
  }
  // Only three Frame messages are expected, one per slot. The Pool message before them is passed
  // over by next(), since this test looks at slot numbers and not at pixels.
  for (int i = 0; i < 3; ++i) {
    auto m = reader.next(MessageType::Frame);
    ASSERT_TRUE(m);
    frames.push_back(*FrameMessage::decode(m->payload));
  }
  // 50 frames published less the 3 that found a slot leaves 47 missed.
  EXPECT_EQ(publisher->framesMissed(), 47u);
  EXPECT_NE(frames[0].slot, frames[1].slot);
  EXPECT_NE(frames[1].slot, frames[2].slot);
  EXPECT_LT(frames[0].sequence, frames[1].sequence);

  // A released slot is used again by the next frame.
  reader.release(frames[1].generation, frames[1].slot);
  // The publisher has to read the release before the next frame is published; otherwise it would
  // still find every slot taken and count another miss.
  publisher->service(20);
  publisher->publishFrame(picture.data(), 32, 8, 8, 0);
  auto m = reader.next(MessageType::Frame);
  ASSERT_TRUE(m);
  const FrameMessage again = *FrameMessage::decode(m->payload);
  // The other two slots are still held, so the released one is the only slot this frame can use.
  EXPECT_EQ(again.slot, frames[1].slot);
  EXPECT_EQ(publisher->framesMissed(), 47u);
}

TEST(SharingPublisher, ReaderOfAnotherProtocolIsDropped) {
  test::IsolatedEnvironment env;
  std::vector<std::string> log;
  // The callback writes to `log` by reference. `log` is declared before the publisher and so is
  // still there while the publisher is destroyed.
  auto created = Publisher::create({"", "", "strict-1", 3, [&](const std::string& l) { log.push_back(l); }});
  ASSERT_TRUE(created) << created.error().message;
  Publisher* publisher = created->get();
  RawReader reader(*publisher, 0xDEADBEEF);
  EXPECT_TRUE(reader.closedByPublisher());
  EXPECT_EQ(publisher->readerCount(), 0u);
  // Exactly one line: dropping the reader is reported, and serving the publisher repeatedly adds
  // nothing more.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("another protocol"), std::string::npos);
}

TEST(SharingPublisher, RefusesWhatWouldBreakTheEntry) {
  test::IsolatedEnvironment env;
  EXPECT_FALSE(Publisher::create({"", "", "../escape", 3, {}}));
  // The bytes 0xFF and 0xFE never occur in UTF-8, so this name cannot be written as JSON text.
  EXPECT_FALSE(Publisher::create({"\xff\xfe", "", "", 3, {}}));
  EXPECT_FALSE(Publisher::create({"", "", "", 1, {}})) << "too few slots to share";
  // The name holds quotes, a backslash and a newline, the application name a tab: characters JSON
  // requires to be escaped inside a string.
  auto quoted = Publisher::create({"say \"hi\"\\\n", "tab\there", "quoted-1", 3, {}});
  ASSERT_TRUE(quoted) << quoted.error().message;
  // `quoted` is still alive here, which keeps the entry file in place while it is read.
  QFile entry(QString::fromStdString((*quoted)->entryPath()));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QByteArray bytes = entry.readAll();
  // Written as given, escaped; a reader shows the controls as U+FFFD.
  EXPECT_TRUE(bytes.contains(R"("name":"say \"hi\"\\\u000a")")) << bytes.toStdString();
  const auto description = parseSourceEntry(bytes, "quoted-1");
  ASSERT_TRUE(description) << description.error().message;
  // Quotes and backslash come back unchanged; only the newline is replaced.
  EXPECT_EQ(description->value(SyphonServerDescriptionNameKey).toString(),
            "say \"hi\"\\" + QString(QChar(0xFFFD)));
  EXPECT_EQ(description->value(SyphonServerDescriptionAppNameKey).toString(),
            "tab" + QString(QChar(0xFFFD)) + "here");
}

using fw::test::bin;

TEST(SharingPublishTool, OptionsAndEndings) {
  test::IsolatedEnvironment env;
  const QString folder = QString::fromStdString(sourcesFolderPath());
  using namespace std::chrono_literals;
  {
    test::ChildProcess help(bin("framewell-publish"), {"--help"});
    EXPECT_EQ(help.wait(5s), 0);
    EXPECT_TRUE(help.standardOutput().contains("--pattern NAME"));
  }
  for (const QStringList& bad :
       {QStringList{"--size", "0x10"}, QStringList{"--size", "10"}, QStringList{"--rate", "0"},
        QStringList{"--pattern", "plaid"}, QStringList{"--color", "12345G"}, QStringList{"--frames", "-1"},
        QStringList{"--bogus", "1"}, QStringList{"--name"}, QStringList{"--id", "a/b"}}) {
    test::ChildProcess run(bin("framewell-publish"), bad);
    // A run that yields no exit status counts as 0 here and so fails the check, just as a run that
    // accepted the bad option would.
    EXPECT_NE(run.wait(5s).value_or(0), 0) << bad.join(' ').toStdString();
    EXPECT_TRUE(run.standardError().contains("framewell-publish:")) << bad.join(' ').toStdString();
  }
  {
    // With a frame count the tool ends by itself: 3 frames at a rate of 100 are done long before
    // the five seconds are up.
    test::ChildProcess counted(bin("framewell-publish"),
                               {"--id", "counted-1", "--frames", "3", "--rate", "100"});
    EXPECT_EQ(counted.wait(5s), 0);
    EXPECT_TRUE(counted.standardOutput().contains(
        "publishing \"Test Pattern\" of \"framewell-publish\" as counted-1"));
    // The entry must be gone after an ordinary end too, not only after a signal.
    EXPECT_FALSE(QFile::exists(folder + "/counted-1.json"));
  }
  for (const int sig : {SIGINT, SIGTERM}) {
    test::ChildProcess endless(bin("framewell-publish"), {"--id", "endless-1", "--rate", "5"});
    // The output is awaited first, so that the entry is looked for, and the signal sent, only once
    // the tool reports that it is publishing.
    ASSERT_TRUE(endless.waitForOutput("publishing", 5s));
    EXPECT_TRUE(QFile::exists(folder + "/endless-1.json"));
    endless.signal(sig);
    // Either signal must lead to an orderly exit with status 0. A process killed by the signal's
    // default action would leave its files behind.
    EXPECT_EQ(endless.wait(5s), 0) << "signal " << sig;
    EXPECT_FALSE(QFile::exists(folder + "/endless-1.json"));
    EXPECT_FALSE(QFile::exists(folder + "/endless-1.sock"));
  }
}

}  // namespace
}  // namespace fw::sharing

namespace fw::sharing {
namespace {

// A folder that cannot be opened gives the same empty list as an empty one. Names are sorted
// because readdir() returns them in no set order.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SharingPublisher, FilesStayInTheFolderThatWasOpenedWhateverHappensToItsPath) {
  test::IsolatedEnvironment env;
  const std::string sources = sourcesFolderPath();
  // The parent of the sources folder: both levels are replaced by links in turn below.
  const std::string base = sources.substr(0, sources.rfind('/'));
  const std::string elsewhere = QFile::encodeName(env.runtimeDir()).toStdString() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);

  // The folder is made and opened; then, before anything is put in it, someone moves it away
  // and puts a link to another folder in its place.
  Expected<UniqueFd> folder = openSourcesFolder(true);
  ASSERT_TRUE(folder) << folder.error().message;
  // An open descriptor refers to the directory itself, so it follows the rename, while the old
  // path now leads through the link to `elsewhere`.
  ASSERT_EQ(::rename(sources.c_str(), (base + "/moved").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), sources.c_str()), 0);
  {
    // The entry takes over the descriptor and is also given the path, which by now names the link.
    // The files must go where the descriptor points.
    Expected<PublishedEntry> entry =
        PublishedEntry::publish(std::move(*folder), sources, "swapped", {"Main", "Player"});
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_TRUE(namesIn(elsewhere).empty()) << "nothing went through the link";
    EXPECT_EQ(namesIn(base + "/moved"), (std::vector<std::string>{"swapped.json", "swapped.sock"}));
  }
  // The entry was destroyed at the end of the block above, and that removes both its files
  // although the path still leads elsewhere.
  EXPECT_TRUE(namesIn(base + "/moved").empty()) << "withdrawn from the same folder";

  // A link in place of either level is refused when the folder is opened.
  EXPECT_FALSE(openSourcesFolder(true));
  // The link at the lower level is removed first, so that the parent is the only link left when
  // the folder is opened again.
  ASSERT_EQ(::unlink(sources.c_str()), 0);
  ASSERT_EQ(::rename(base.c_str(), (base + ".real").c_str()), 0);
  ASSERT_EQ(::symlink((base + ".real").c_str(), base.c_str()), 0);
  const Expected<UniqueFd> throughLink = openSourcesFolder(true);
  ASSERT_FALSE(throughLink);
  // The sources folder itself was renamed to `moved` earlier, so opening could also fail for other
  // reasons. The message shows that the link was the cause.
  EXPECT_NE(throughLink.error().message.find("symbolic link"), std::string::npos)
      << throughLink.error().message;
}

}  // namespace
}  // namespace fw::sharing
