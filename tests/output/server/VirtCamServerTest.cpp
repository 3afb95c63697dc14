#include "output/client/FrameProtocolClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

using namespace std::chrono_literals;
using Kind = FrameProtocolClient::EventKind;

TEST(VirtCamServer, ClientReceivesFramesThenDisconnect) {
  test::IsolatedEnvironment env;
  test::ChildProcess server(FRAMEWELL_BIN_DIR "/framewell-test-server",
                            {"--service", "org.test.basic", "--frames", "40"});
  ASSERT_TRUE(server.waitForOutput("SERVER STARTED", 10s))
      << server.standardOutput().toStdString() << server.standardError().toStdString();
  std::string error;
  auto client = FrameProtocolClient::connect("org.test.basic", &error);
  ASSERT_TRUE(client) << error;
  bool gotFrame = false, gotDisconnect = false;
  while (true) {
    const auto e = client->next(5s);
    if (e.kind == Kind::Frame) {
      gotFrame = true;
      EXPECT_EQ(e.frame->width, 8.0);
      EXPECT_EQ(e.frame->pixels.size(), 32u);
    } else if (e.kind == Kind::Disconnect) {
      gotDisconnect = true;
    } else {
      EXPECT_EQ(e.kind, Kind::Closed) << "timed out";
      break;
    }
  }
  EXPECT_TRUE(gotFrame);
  EXPECT_TRUE(gotDisconnect);
  EXPECT_EQ(server.wait(10s), 0);
}

}  // namespace
}  // namespace fw
