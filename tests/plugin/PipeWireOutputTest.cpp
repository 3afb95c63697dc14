#include "plugin/PipeWireOutput.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <mutex>

namespace fw {
namespace {

using namespace std::chrono_literals;

// The nodes a PipeWire daemon lists, as pw-cli prints them; empty when pw-cli fails.
QString listNodes() {
  test::ChildProcess cli("/usr/bin/pw-cli", {"ls", "Node"});
  if (cli.wait(10s) != 0) return {};
  return cli.standardOutput();
}

TEST(PluginPipeWire, PublishesACameraNodeOnARealDaemon) {
  test::IsolatedEnvironment env;
  if (!QFileInfo::exists("/usr/bin/pipewire") || !QFileInfo::exists("/usr/bin/pw-cli"))
    GTEST_SKIP() << "pipewire and pw-cli are not installed";
  test::ChildProcess daemon("/usr/bin/pipewire", {});
  const QString socket = env.runtimeDir() + "/pipewire-0";
  if (!test::waitUntil([&] { return QFileInfo::exists(socket) || !daemon.running(); }, 10s) ||
      !QFileInfo::exists(socket))
    GTEST_SKIP() << "the PipeWire daemon did not come up: " << daemon.standardError().toStdString();

  std::mutex mutex;
  std::string log;
  auto output = makePipeWireOutput({"Framewell Test", 320, 180, 30}, [&](const std::string& line) {
    std::lock_guard lock(mutex);
    log += line + "\n";
  });
  ASSERT_TRUE(output->open()) << log;
  EXPECT_EQ(output->format().width, 320);
  EXPECT_EQ(output->format().pixels, kPixelFormat_422YpCbCr8_yuvs);

  QString nodes;
  const bool listed = test::waitUntil(
      [&] {
        nodes = listNodes();
        return nodes.contains("framewell-camera");
      },
      10s);
  if (!listed && nodes.isEmpty()) GTEST_SKIP() << "pw-cli cannot reach the daemon";
  ASSERT_TRUE(listed) << nodes.toStdString();
  // pw-cli prints the properties of each node below its id; ours come in one block.
  const qsizetype at = nodes.indexOf("framewell-camera");
  const qsizetype start = nodes.lastIndexOf("\tid ", at);
  const qsizetype end = nodes.indexOf("\tid ", at);
  const QString block = nodes.mid(start, end < 0 ? -1 : end - start);
  EXPECT_TRUE(block.contains("media.class = \"Video/Source\"")) << block.toStdString();
  EXPECT_TRUE(block.contains("node.description = \"Framewell Test\"")) << block.toStdString();
  EXPECT_TRUE(block.contains("media.role = \"Camera\"")) << block.toStdString();

  // No reader is linked (that needs a session manager): pictures are taken and dropped.
  std::vector<std::uint8_t> picture(output->format().frameBytes(), 16);
  for (int i = 0; i < 5; ++i) output->writeFrame(picture.data());
  EXPECT_FALSE(output->finished());
  output.reset();
  EXPECT_TRUE(test::waitUntil([&] { return !listNodes().contains("framewell-camera"); }, 10s));
}

}  // namespace
}  // namespace fw
