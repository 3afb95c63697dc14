// The camera's state line in a real window, fed by a real frame server in this process and
// cameras on real sockets that register, report and go.

#include "app/core/CameraStateLine.h"
#include "output/protocol/CameraState.h"
#include "output/protocol/FrameProtocol.h"
#include "output/server/VirtCamServer.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QMainWindow>

#include <gtest/gtest.h>

namespace fw {
namespace {

using namespace std::chrono_literals;

bool sendState(const UniqueFd& fd, CameraState state, std::uint32_t readers,
               const std::string& message = {}) {
  const auto parts = encodeCameraStatus({state, readers, message});
  return test::sendRaw(fd.get(), kVirtCam_State, 0, {parts.begin(), parts.end()});
}

TEST(AppCameraStateLine, FollowsTheServersCamerasInTheStatusBar) {
  test::IsolatedEnvironment env;
  QMainWindow window;
  window.show();
  CameraStateLine line(window);
  const auto shows = [&](const QString& text) {
    return test::waitUntil([&] { return line.text() == text; }, 5s);
  };
  EXPECT_EQ(line.text(), "Camera: waiting for a source");

  auto server = std::make_unique<VirtCamServer>(QStringLiteral("org.test.line"));
  server->startVirtCamServer();
  line.setServer(server.get());
  EXPECT_EQ(line.text(), "Camera: not running");

  UniqueFd camera = test::rawClient("org.test.line");
  ASSERT_TRUE(camera);
  EXPECT_TRUE(shows("Camera: ready")) << line.text().toStdString();
  ASSERT_TRUE(sendState(camera, CameraState::InUse, 1));
  EXPECT_TRUE(shows("Camera: in use")) << line.text().toStdString();
  const std::string advice = "No camera device: run sudo modprobe v4l2loopback card_label=Framewell";
  ASSERT_TRUE(sendState(camera, CameraState::Failed, 0, advice));
  EXPECT_TRUE(shows("Camera: " + QString::fromStdString(advice))) << line.text().toStdString();
  // Markup in a camera's words is shown as it is.
  ASSERT_TRUE(sendState(camera, CameraState::Failed, 0, "<b>bold</b> <img src=x>"));
  EXPECT_TRUE(shows("Camera: <b>bold</b> <img src=x>")) << line.text().toStdString();
  EXPECT_EQ(window.findChild<QLabel*>("cameraState")->textFormat(), Qt::PlainText);

  // A second camera that is read wins over the failed one; when both go, none runs.
  UniqueFd second = test::rawClient("org.test.line");
  ASSERT_TRUE(sendState(second, CameraState::InUse, kReadersUnknown));
  EXPECT_TRUE(shows("Camera: in use")) << line.text().toStdString();
  camera.reset();
  second.reset();
  EXPECT_TRUE(shows("Camera: not running")) << line.text().toStdString();

  // The source goes: its server with it.
  server->stopVirtCamServer();
  server.reset();
  line.setServer(nullptr);
  EXPECT_EQ(line.text(), "Camera: waiting for a source");
}

TEST(AppCameraStateLine, TextForEachSummary) {
  const struct {
    std::optional<CameraSummary> cameras;
    QString text;
  } cases[] = {
      {std::nullopt, "Camera: waiting for a source"},
      {CameraSummary{}, "Camera: not running"},
      {CameraSummary{1, 1, 0, 0, 0, ""}, "Camera: ready"},
      {CameraSummary{2, 0, 1, 0, 1, "x"}, "Camera: ready"},
      {CameraSummary{3, 0, 1, 1, 1, "x"}, "Camera: in use"},
      {CameraSummary{1, 0, 0, 0, 1, "Cannot open /dev/video10."}, "Camera: Cannot open /dev/video10."},
      {CameraSummary{1, 0, 0, 0, 1, ""},
       "Camera: cannot open its device; load it with sudo modprobe v4l2loopback devices=1 video_nr=10 "
       "exclusive_caps=1 card_label=\"Framewell\""},
  };
  for (const auto& c : cases) EXPECT_EQ(cameraStateText(c.cameras), c.text);
}

}  // namespace
}  // namespace fw
