// The sources beside frame sharing as the window offers them: the application delegate in this
// process with its real window, view and frame server, the services private to each test, and
// framewell-probe as the camera.

#include "app/core/MainWindow.h"
#include "app/core/SimpleClientAppDelegate.h"
#include "app/sources/SourceChoices.h"
#include "platform/foundation/Preferences.h"
#include "source/ServerListController.h"
#include "tests/sources/PrivateDesktop.h"
#include "tests/support/TestSupport.h"
#include "view/SimpleImageView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace fw {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// A whole application inside the test process: building it runs the delegate through its launch,
// and destroying it runs the shutdown. The accessors read the real widgets, so the tests see what
// the window shows.
struct Application {
  Application() : view(&window) {
    SimpleClientAppDelegate::initialize();
    window.setContent(view.widget());
    window.buildToolbar();
    delegate = std::make_unique<SimpleClientAppDelegate>(view, window);
    delegate->applicationDidFinishLaunching();
  }
  ~Application() {
    // The delegate is ended and destroyed here, while the window and view it was given still
    // exist; the events still queued are then delivered before those two go.
    delegate->applicationWillTerminate();
    delegate.reset();
    QCoreApplication::processEvents();
  }
  QAction* action(const char* name) const { return window.findChild<QAction*>(QString::fromLatin1(name)); }
  QStringList popUp() const {
    QStringList items;
    for (int i = 0; i < window.availableServersMenu()->count(); ++i)
      items << window.availableServersMenu()->itemText(i);
    return items;
  }
  QString chosen() const { return window.availableServersMenu()->currentText(); }
  // findText() gives -1 for a text that is not listed, so the tests check for >= 0 or < 0.
  int indexOf(const QString& text) const { return window.availableServersMenu()->findText(text); }
  // Empty both when no box was ever made and when the box is hidden, so closing the box clears the
  // answer for the next wait.
  QString problemShown() const {
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("sourceProblemBox"));
    return box != nullptr && box->isVisible() ? box->text() : QString();
  }

  // Declaration order matters: the view is constructed with the window's address, so the window
  // has to come first.
  MainWindow window;
  SimpleImageView view;
  std::unique_ptr<SimpleClientAppDelegate> delegate;
};

// The colour a camera client sees in the middle of the next frames, as 0xRRGGBB.
std::optional<unsigned> cameraColour(QString* log) {
  // Gives no colour when the probe runs past 30 s or saves no picture. The log is filled only once
  // the probe has ended, so after a timeout it keeps what the caller had in it.
  test::TempDir saved;
  ChildProcess probe(test::bin("framewell-probe"), {"--save", saved.path(), "--png", "--count", "3"});
  if (!test::waitUntil([&] { return !probe.running(); }, 30s)) return std::nullopt;
  *log = probe.standardOutput() + probe.standardError();
  const QStringList files = QDir(saved.path()).entryList({"frame-*.png"}, QDir::Files, QDir::Name);
  if (files.isEmpty()) return std::nullopt;
  const QImage picture(QDir(saved.path()).filePath(files.last()));
  // QRgb carries alpha in its top byte: 0xFF3366CC becomes 0x3366CC here.
  return static_cast<unsigned>(picture.pixel(picture.width() / 2, picture.height() / 2)) & 0xFFFFFFu;
}

// Compares blue, green and red one by one, as ints so that a negative difference does not wrap.
// With a tolerance of 6, 0x3561CC is near 0x3366CC: the channels differ by 0, 5 and 2.
bool near(unsigned a, unsigned b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

// The services are optionals because they can start only in SetUp(), after the environment; they
// are destroyed in reverse order, PipeWire first and the environment last. A skip in SetUp() also
// keeps the test body from running.
class WindowSources : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.storePreference("StartCameraKey", false);
    bus_.emplace(env_);
    if (!bus_->ready()) GTEST_SKIP() << bus_->whyNot().toStdString();
    pipewire_.emplace(env_);
    if (!pipewire_->ready()) GTEST_SKIP() << pipewire_->whyNot().toStdString();
  }
  test::IsolatedEnvironment env_;
  std::optional<test::PrivateBus> bus_;
  std::optional<test::PrivatePipeWire> pipewire_;
};

TEST_F(WindowSources, APipeWireStreamIsListedRememberedWhenChosenAndLeavesWhenItEnds) {
  // A frame-sharing source first, so that the stream is chosen by the user, not by default.
  ChildProcess publisher(test::bin("framewell-publish"), {"--size", "64x48", "--name", "Shared"});
  ASSERT_TRUE(publisher.waitForOutput("publishing", 10s));
  // An optional, so that the test can end the stream halfway through while the application lives
  // on.
  std::optional<ChildProcess> producer;
  producer.emplace(
      "/usr/bin/gst-launch-1.0",
      QStringList{"-q", "videotestsrc", "is-live=true", "!", "video/x-raw,format=BGRx,width=320,height=240",
                  "!", "pipewiresink", "mode=provide", "stream-properties=p,node.description=Bars"});
  Application app;
  ASSERT_TRUE(test::waitUntil([&] { return app.indexOf("Bars - gst-launch-1.0") >= 0; }, 20s))
      << app.popUp().join(", ").toStdString();
  EXPECT_EQ(app.popUp().first(), "Shared - framewell-publish");
  EXPECT_EQ(app.popUp().last(), "Share Screen or Window\u2026");

  QComboBox* popUp = app.window.availableServersMenu();
  const int bars = app.indexOf("Bars - gst-launch-1.0");
  popUp->setCurrentIndex(bars);
  // Qt emits activated() only for a user's choice, not for setCurrentIndex(), so the test emits it
  // itself.
  emit popUp->activated(bars);
  test::waitUntil([&] { return app.delegate->frameWidth() == 320 || test::gstreamerCrashed(*producer); },
                  20s);
  // A producer that crashed after its picture arrived does not skip the test; only a missing
  // picture together with a crash does.
  if (app.delegate->frameWidth() != 320 && test::gstreamerCrashed(*producer))
    GTEST_SKIP() << test::kPipeWireSinkCrash;
  ASSERT_EQ(app.delegate->frameWidth(), 320u)
      << app.chosen().toStdString() << " " << app.problemShown().toStdString();
  EXPECT_EQ(app.delegate->status().left(9), "320 x 240");
  Preferences& prefs = Preferences::standard();
  // The list shows "Bars - gst-launch-1.0" as one text, but the two halves are remembered under
  // separate keys.
  EXPECT_EQ(prefs.stringValue(ServerListController::kLastSourceNameKey), "Bars");
  EXPECT_EQ(prefs.stringValue(ServerListController::kLastSourceAppNameKey), "gst-launch-1.0");

  // The producer ends: the entry leaves the list as a vanished source does, nothing is shown.
  producer->signal(SIGTERM);
  producer.reset();
  EXPECT_TRUE(test::waitUntil([&] { return app.indexOf("Bars - gst-launch-1.0") < 0; }, 20s));
  // Waited for separately from the list entry; a width of 0 means that no frame is held any more.
  EXPECT_TRUE(test::waitUntil([&] { return app.delegate->frameWidth() == 0; }, 20s));
  EXPECT_EQ(app.problemShown(), "");
}

TEST_F(WindowSources, TheScreenIsSharedFromTheMenuReachesTheCameraAndStopSharingEndsIt) {
  // The desktop is one plain colour, the same 0x3366CC that the camera's picture is compared with
  // below.
  test::HeadlessSway sway(640, 480, "#3366CC");
  if (!sway.ready()) GTEST_SKIP() << sway.whyNot().toStdString();
  test::ScreenCastPortals portals(env_, sway, test::ScreenCastPortals::Backend::StandIn);
  if (!portals.ready()) GTEST_SKIP() << portals.whyNot().toStdString();

  Application app;
  QAction* share = app.action("shareScreenAction");
  QAction* stop = app.action("stopSharingAction");
  ASSERT_TRUE(share && stop);
  EXPECT_FALSE(stop->isEnabled());
  // Chosen from the pop-up's last entry, as from the File menu.
  QComboBox* popUp = app.window.availableServersMenu();
  emit popUp->activated(popUp->count() - 1);
  // A reported problem ends the wait too, so a failed share shows its text at once instead of
  // after 60 s.
  ASSERT_TRUE(test::waitUntil(
      [&] { return app.delegate->frameWidth() == 640 || !app.problemShown().isEmpty(); }, 60s))
      << portals.log().toStdString();
  ASSERT_EQ(app.problemShown(), "");
  EXPECT_EQ(app.chosen(), "Screen");
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_EQ(Preferences::standard().stringValue(SourceChoices::kScreenCastRestoreTokenKey).size(), 36);

  QString log;
  const auto colour = cameraColour(&log);
  ASSERT_TRUE(colour) << log.toStdString();
  EXPECT_TRUE(near(*colour, 0x3366CC, 6)) << std::hex << *colour;

  stop->trigger();
  // The action and the list entry are checked without waiting, so both must change within
  // trigger() itself; only the frame may take longer to go.
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_LT(app.indexOf("Screen"), 0);
  EXPECT_TRUE(test::waitUntil([&] { return app.delegate->frameWidth() == 0; }, 20s));
}

TEST_F(WindowSources, AFileThatCannotPlaySaysWhyInTheWindowAndLeavesTheList) {
  test::TempDir dir;
  const QString notes = dir.filePath("notes.mkv");
  QFile file(notes);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a picture in sight\n");
  file.close();
  Application app;
  app.delegate->openVideoFile(notes);
  // The file is listed and chosen as soon as openVideoFile() returns; that it cannot be played
  // turns up later, hence the wait.
  EXPECT_EQ(app.chosen(), "notes.mkv");
  ASSERT_TRUE(test::waitUntil([&] { return !app.problemShown().isEmpty(); }, 30s));
  EXPECT_EQ(app.problemShown(), "“notes.mkv” is not a video file GStreamer can read");
  // Not waited for: the entry must be gone by the time the problem is visible.
  EXPECT_LT(app.indexOf("notes.mkv"), 0);
  // A file that does not exist says so at once.
  app.window.findChild<QMessageBox*>(QStringLiteral("sourceProblemBox"))->close();
  // The first box has to be hidden before the next file is opened, or the wait below would end at
  // once on the old text.
  QCoreApplication::processEvents();
  app.delegate->openVideoFile(dir.filePath("gone.mp4"));
  ASSERT_TRUE(test::waitUntil([&] { return !app.problemShown().isEmpty(); }, 30s));
  EXPECT_EQ(app.problemShown(), "cannot open " + dir.filePath("gone.mp4") + ": No such file or directory");
}

}  // namespace
}  // namespace fw
