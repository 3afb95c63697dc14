// The camera's state line in a real window, fed by a real frame server in this process and
// cameras on real sockets that register, report the state of each output, and go.

#include "app/core/CameraStateLine.h"
#include "output/protocol/CameraState.h"
#include "output/protocol/FrameProtocol.h"
#include "output/server/VirtCamServer.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QStatusBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace fw {
namespace {

using namespace std::chrono_literals;

// The fields are, in order: kind, state, number of readers, device or node name, and message. With
// no message the words come from the state, so this one reads "V4L2 /dev/video10: in use by 2".
const CameraOutputStatus kV4L2InUse{CameraOutputKind::V4L2, CameraState::InUse, 2, "/dev/video10", ""};
// A failure with a message shows that message in place of built-in words; with the device name
// empty, nothing stands between "V4L2" and the colon.
const CameraOutputStatus kV4L2Missing{CameraOutputKind::V4L2, CameraState::Failed, 0, "",
                                      "No camera device labelled \"Framewell\": set it up."};
const CameraOutputStatus kPipeWireReady{CameraOutputKind::PipeWire, CameraState::Ready, 0, "Framewell", ""};
// An unknown reader count must read as a plain "in use", with no number after it.
const CameraOutputStatus kPipeWireRead{CameraOutputKind::PipeWire, CameraState::InUse, kReadersUnknown,
                                       "Framewell", ""};

// Returns only whether the message was sent. The server handles it later, so a test has to wait
// for the line to change.
bool sendState(const UniqueFd& fd, const CameraStatus& status) {
  const auto parts = encodeCameraStatus(status);
  return test::sendRaw(fd.get(), kVirtCam_State, 0, {parts.begin(), parts.end()});
}

TEST(AppCameraStateLine, ShowsEveryOutputOfEveryCameraOfTheServer) {
  test::IsolatedEnvironment env;
  QMainWindow window;
  window.resize(1600, 300);
  window.show();
  CameraStateLine line(window);
  // What cameras send arrives over sockets, so those texts are polled for; the effects of the
  // line's own setters are compared at once.
  const auto shows = [&](const QString& text) {
    return test::waitUntil([&] { return line.text() == text; }, 5s);
  };
  EXPECT_EQ(line.text(), "Camera: off");
  line.setCameraOn(true);
  EXPECT_EQ(line.text(), "Camera: on, waiting for a source");

  auto server = std::make_unique<VirtCamServer>(QStringLiteral("org.test.line"));
  server->startVirtCamServer();
  // A server with no camera registered yet reads as "starting", not as "waiting for a source".
  line.setServer(server.get());
  EXPECT_EQ(line.text(), "Camera: starting");

  // Registering is enough to be shown as ready; no state has been sent at this point.
  UniqueFd camera = test::rawClient("org.test.line");
  ASSERT_TRUE(camera);
  EXPECT_TRUE(shows("Camera: ready")) << line.text().toStdString();
  ASSERT_TRUE(sendState(camera, {CameraState::InUse, 2, "", {kV4L2InUse, kPipeWireReady}}));
  EXPECT_TRUE(shows("V4L2 /dev/video10: in use by 2 \u00B7 PipeWire: ready")) << line.text().toStdString();
  EXPECT_EQ(line.shownText(), line.text()) << "fits a wide window whole";

  // A second camera (one of another program, reporting only its whole state) is shown beside
  // the first, never instead of it.
  UniqueFd second = test::rawClient("org.test.line");
  // With no outputs listed, the camera's whole state is shown under the name "Camera". The tags in
  // the message must come out as typed, not as bold text.
  ASSERT_TRUE(sendState(second, {CameraState::Failed, 0, "<b>no</b> device", {}}));
  EXPECT_TRUE(shows("V4L2 /dev/video10: in use by 2 \u00B7 PipeWire: ready \u00B7 Camera: <b>no</b> device"))
      << line.text().toStdString();
  EXPECT_EQ(window.findChild<QLabel*>("cameraState")->textFormat(), Qt::PlainText);

  // A narrow window shows the short form (or as much of it as fits); the tooltip has it all.
  ASSERT_TRUE(sendState(camera, {CameraState::Ready, 0, "", {kV4L2Missing, kPipeWireRead}}));
  // Closing the socket is how a camera goes: its part has to leave the line while the first
  // camera's part stays.
  second.reset();
  const QString full = "V4L2: No camera device labelled \"Framewell\": set it up. \u00B7 PipeWire: in use";
  EXPECT_TRUE(shows(full)) << line.text().toStdString();
  window.resize(420, 300);
  auto* label = window.findChild<QLabel*>("cameraState");
  // The resize reaches the label through the layout, so wait until the full text no longer fits;
  // before that the long form could still be showing.
  EXPECT_TRUE(
      test::waitUntil([&] { return label->width() < label->fontMetrics().horizontalAdvance(full); }, 5s));
  EXPECT_TRUE(test::waitUntil(
      [&] {
        // How much fits depends on the font, so both outcomes pass: the whole short form, or a
        // beginning of it followed by an ellipsis. For "V4L2: not wor…" the last character is
        // dropped and "V4L2: not wor" is checked as a prefix.
        const QString shown = line.shownText();
        return shown == "V4L2: not working \u00B7 PipeWire: in use" ||
               (shown.endsWith(QChar(0x2026)) &&
                QString("V4L2: not working \u00B7 PipeWire: in use").startsWith(shown.chopped(1)));
      },
      5s))
      << line.shownText().toStdString();
  EXPECT_TRUE(label->toolTip().startsWith(full)) << label->toolTip().toStdString();
  // The picture is saved only when the variable names a folder; the test's result does not depend
  // on it.
  if (const QString shots = qEnvironmentVariable("FRAMEWELL_SHOTS_DIR"); !shots.isEmpty())
    window.grab().save(QDir(shots).filePath("state-line-narrow-short-form.png"));

  // The server still runs without cameras, so the line goes back to "starting" rather than to
  // waiting for a source.
  camera.reset();
  EXPECT_TRUE(shows("Camera: starting")) << line.text().toStdString();
  server->stopVirtCamServer();
  // The server is destroyed before the line is told, so setting null afterwards must work without
  // the old server.
  server.reset();
  line.setServer(nullptr);
  EXPECT_EQ(line.text(), "Camera: on, waiting for a source");
}

TEST(AppCameraStateLine, OffersTheSetUpWhileTheDeviceIsMissingAndClicksLeadThere) {
  test::IsolatedEnvironment env;
  QMainWindow window;
  window.show();
  CameraStateLine line(window);
  int settings = 0;
  int setUps = 0;
  QObject::connect(&line, &CameraStateLine::settingsRequested, [&] { ++settings; });
  QObject::connect(&line, &CameraStateLine::setUpRequested, [&] { ++setUps; });
  auto* label = window.findChild<QLabel*>("cameraState");
  auto* setUp = window.findChild<QToolButton*>("cameraSetUp");
  ASSERT_TRUE(label && setUp);
  // isHidden() asks about the button's own flag, so the answer does not depend on whether its
  // parents are on the screen.
  EXPECT_TRUE(setUp->isHidden());

  // sendEvent() delivers before it returns, so the counters can be checked right after a click.
  // The release carries no held buttons because the left one is already up.
  const auto click = [](QWidget* widget) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QCoreApplication::sendEvent(widget, &release);
  };
  click(label);
  EXPECT_EQ(settings, 1);
  line.setDeviceMissing(true);
  EXPECT_FALSE(setUp->isHidden());
  // While the device is missing, the label leads to the set-up instead of the settings. Together
  // with the button that makes two set-up requests, and the settings count stays at 1.
  click(label);
  setUp->click();
  EXPECT_EQ(setUps, 2);
  EXPECT_EQ(settings, 1);
  line.setDeviceMissing(false);
  EXPECT_TRUE(setUp->isHidden());
}

TEST(AppCameraStateLine, WordsForEachState) {
  auto summary = [](std::vector<std::optional<CameraStatus>> each) {
    CameraSummary s;
    // The count is taken before the vector is moved from; afterwards its size could no longer be
    // relied on.
    s.cameras = each.size();
    s.each = std::move(each);
    return s;
  };
  const CameraOutputStatus raw{CameraOutputKind::Raw, CameraState::Ready, 0, "stdout", ""};
  const CameraOutputStatus v4l2Unknown{CameraOutputKind::V4L2, CameraState::InUse, kReadersUnknown,
                                       "/dev/video10", ""};
  // Failed without a message: the full text falls back to built-in advice that names the device,
  // and the short form says only "not working".
  const CameraOutputStatus v4l2Silent{CameraOutputKind::V4L2, CameraState::Failed, 0, "/dev/video3", ""};
  const struct {
    bool on;
    // No value means there is no server; an empty summary means a server without cameras. Inside a
    // summary, an empty entry is a camera that has registered but not reported, which reads as
    // ready.
    std::optional<CameraSummary> cameras;
    QString full;
    QString brief;
  } cases[] = {
      {false, std::nullopt, "Camera: off", "Camera: off"},
      {true, std::nullopt, "Camera: on, waiting for a source", "Camera: on, waiting for a source"},
      {false, summary({}), "Camera: off", "Camera: off"},
      {true, summary({}), "Camera: starting", "Camera: starting"},
      // A camera Framewell did not start is shown all the same.
      {false, summary({std::nullopt}), "Camera: ready", "Camera: ready"},
      {true, summary({CameraStatus{CameraState::InUse, 3, "", {}}}), "Camera: in use by 3", "Camera: in use"},
      {true, summary({CameraStatus{CameraState::InUse, 1, "", {v4l2Unknown, raw}}}),
       "V4L2 /dev/video10: in use \u00B7 Raw pictures: ready", "V4L2: in use \u00B7 Raw pictures: ready"},
      {true, summary({CameraStatus{CameraState::Failed, 0, "", {v4l2Silent}}}),
       "V4L2 /dev/video3: cannot open its device; load it with sudo modprobe v4l2loopback devices=1 "
       "video_nr=10 "
       "exclusive_caps=1 card_label=\"Framewell\"",
       "V4L2: not working"},
      {true, summary({CameraStatus{CameraState::Ready, 0, "", {kPipeWireReady}}, std::nullopt}),
       "PipeWire: ready \u00B7 Camera: ready", "PipeWire: ready \u00B7 Camera: ready"},
  };
  for (const auto& c : cases) {
    // The words are made from the switch and the summary alone, so these cases need no window or
    // server.
    const CameraStateWords words = cameraStateText(c.on, c.cameras);
    EXPECT_EQ(words.full, c.full);
    EXPECT_EQ(words.brief, c.brief);
  }
}

}  // namespace
}  // namespace fw
