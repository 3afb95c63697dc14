// The application delegate in this process with its real main window, view (GL under Xvfb),
// frame-sharing directory and frame server.
#include "app/core/Launch.h"
#include "app/core/MainWindow.h"
#include "app/help/HelpWindow.h"
#include "app/core/SimpleClientAppDelegate.h"
#include "output/client/FrameProtocolClient.h"
#include "output/server/VirtCamServer.h"
#include "platform/foundation/Info.h"
#include "platform/foundation/Preferences.h"
#include "tests/support/FakeFrames.h"
#include "tests/support/TestSupport.h"
#include "view/SimpleImageView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;

// A frame client that serves a still picture of the size the test sets.
std::shared_ptr<test::FakeFrameClient> stillClient(std::shared_ptr<GLContext> context,
                                                   std::function<void()> onStop) {
  auto client = std::make_shared<test::FakeFrameClient>(std::move(context));
  client->nextSize = FrameSize{1920, 1080};
  client->onStop = std::move(onStop);
  return client;
}

// Members are built in the order they are declared: the view is handed the window's address and
// the delegate is given both, so the window has to stay first and the delegate last.
struct Application {
  explicit Application(SimpleClientAppDelegate::FrameClientFactory makeFrameClient = {},
                       SimpleImageViewDependencies viewDependencies = {})
      : view(&window, std::move(viewDependencies)) {
    SimpleClientAppDelegate::initialize();
    window.setContent(view.widget());
    window.buildToolbar();
    delegate = std::make_unique<SimpleClientAppDelegate>(
        view, window, SimpleClientAppDelegate::Dependencies{std::move(makeFrameClient), {}});
  }
  ~Application() {
    // The delegate goes first, while the view and window it was given still exist, and the events
    // queued up to then are handled before those two are destroyed.
    delegate.reset();
    QCoreApplication::processEvents();
  }
  QSize contentSize() const { return view.widget()->size(); }

  MainWindow window;
  SimpleImageView view;
  std::unique_ptr<SimpleClientAppDelegate> delegate;
};

TEST(AppDelegate, MirrorFollowsTheStoredPreference) {
  test::IsolatedEnvironment env;
  Preferences& prefs = Preferences::standard();
  const struct {
    std::optional<bool> stored;
    bool mirrored;
  } launches[] = {{std::nullopt, true}, {false, false}, {true, true}};
  for (const auto& l : launches) {
    if (l.stored) {
      prefs.setValue(kMirrorKey, *l.stored);
    } else {
      prefs.removeValue(kMirrorKey);
    }
    Application app;
    app.delegate->applicationDidFinishLaunching();
    EXPECT_EQ(app.delegate->framePipeline().mirror(), l.mirrored);
    EXPECT_EQ(app.window.mirrorEnable()->isChecked(), l.mirrored);
  }

  // The checkbox sets the view and the store.
  prefs.removeValue(kMirrorKey);
  Application app;
  app.delegate->applicationDidFinishLaunching();
  app.window.mirrorEnable()->click();
  EXPECT_FALSE(app.delegate->framePipeline().mirror());
  EXPECT_TRUE(prefs.hasStoredValue(kMirrorKey));
  EXPECT_FALSE(prefs.boolValue(kMirrorKey));
  app.window.mirrorEnable()->click();
  EXPECT_TRUE(app.delegate->framePipeline().mirror());
  EXPECT_TRUE(prefs.boolValue(kMirrorKey));
}

TEST(AppDelegate, AConfigurationFolderThatCannotBeWrittenIsSaidOnceInTheWindow) {
  // The folder's place is taken by a file: no preference can be stored. The first run stores its
  // flag at launch, which fails; the window says so in one line, and later failures add none.
  test::IsolatedEnvironment env;
  ASSERT_TRUE(QDir(env.configDir()).removeRecursively());
  {
    QFile blocker(env.configDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  Application app;
  EXPECT_EQ(app.window.preferencesNotice(), nullptr);
  app.delegate->applicationDidFinishLaunching();
  QLabel* notice = app.window.preferencesNotice();
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_TRUE(notice->text().contains(QDir::toNativeSeparators(env.configDir())))
      << notice->text().toStdString();
  EXPECT_TRUE(notice->text().contains("changes last until Framewell quits")) << notice->text().toStdString();
  app.window.mirrorEnable()->click();
  EXPECT_EQ(app.window.findChildren<QLabel*>("preferencesNotice").size(), 1);
  EXPECT_EQ(app.window.preferencesNotice(), notice);
}

TEST(AppDelegate, AtItsNarrowestTheWindowKeepsMirrorInTheToolbar) {
  // A portrait video makes the window as narrow as its minimum content width allows.
  test::IsolatedEnvironment env;
  std::shared_ptr<test::FakeFrameClient> client;
  std::shared_ptr<GLContext> context;
  Application app([&](const auto&, auto handler) {
    client = stillClient(context, nullptr);
    client->nextSize = FrameSize{720, 1280};
    client->handler = std::move(handler);
    return client;
  });
  context = app.view.openGLContext();
  app.delegate->applicationDidFinishLaunching();
  app.window.move(100, 100);
  ASSERT_TRUE(test::waitUntil([&] { return app.window.isVisible(); }, 5s));
  app.delegate->setSelectedServerDescriptions(ServerDescriptionList{{{SyphonServerDescriptionUUIDKey, "a"}}});
  ASSERT_TRUE(client);
  client->handler(client);
  QCoreApplication::processEvents();
  ASSERT_TRUE(test::waitUntil([&] { return app.contentSize().width() == 400; }, 5s))
      << app.contentSize().width() << "x" << app.contentSize().height();
  app.window.statusBox()->setText("1920 x 1080 : 60 FPS");
  QApplication::processEvents();
  EXPECT_TRUE(app.window.mirrorEnable()->isVisible());
  EXPECT_TRUE(app.window.toolbar()->overflowItems().empty());
  EXPECT_TRUE(app.window.availableServersMenu()->isVisible());
}

TEST(AppDelegate, StatusIsNotifiedForEachDependencyAndShownInTheStatusBox) {
  test::IsolatedEnvironment env;
  // This factory makes no client, so choosing a source brings no frames and the figures set below
  // are the only ones the status can show.
  Application app([](auto&&...) { return nullptr; });
  SimpleClientAppDelegate& d = *app.delegate;
  QSignalSpy status(&d, &SimpleClientAppDelegate::statusChanged);
  EXPECT_EQ(d.property("status").toString(), "--");

  d.setProperty("frameWidth", QVariant::fromValue<quint64>(1280));
  // A signal comes for each input, not for each new text: with a width of 1280 but height and rate
  // still 0 the text stays "--".
  EXPECT_EQ(status.count(), 1);
  EXPECT_EQ(app.window.statusBox()->text(), "--");
  d.setFrameHeight(720);
  EXPECT_EQ(status.count(), 2);
  d.setFPS(60);
  EXPECT_EQ(status.count(), 3);
  EXPECT_EQ(app.window.statusBox()->text(), "1280 x 720 : 60 FPS");
  EXPECT_EQ(d.property("FPS").toULongLong(), 60u);
  emit app.view.errorChanged();
  EXPECT_EQ(status.count(), 4);
  d.setSelectedServerDescriptions(ServerDescriptionList{});
  // Selecting an empty list also resets the figures, which may send notifications of their own, so
  // only a lower bound is checked.
  EXPECT_GE(status.count(), 5);
  EXPECT_TRUE(d.property("selectedServerDescriptions").isValid());
  // No client could be made: the preview is cleared.
  EXPECT_EQ(d.frameWidth(), 0u);
  EXPECT_EQ(app.window.statusBox()->text(), "--");
}

TEST(AppDelegate, FailedGLSetUpShowsItsErrorWhateverTheFrameSize) {
  test::IsolatedEnvironment env;
  SimpleImageViewDependencies broken;
  // The sources begin with a valid version line and then hold text that is no GLSL, so the set-up
  // fails when they are compiled.
  broken.shaderSources = ShaderSources{"#version 150\nnot a shader", "#version 150\nnot a shader"};
  Application app({}, broken);
  SimpleClientAppDelegate& d = *app.delegate;
  d.setFrameWidth(1280);
  d.setFrameHeight(720);
  d.setFPS(60);
  // Nothing has been compiled yet, so the status shows the figures. They stay set below, which
  // proves that the error takes precedence over them.
  EXPECT_EQ(app.window.statusBox()->text(), "1280 x 720 : 60 FPS");
  {
    // OpenGL calls act on the context current in this thread, so the view's context is made
    // current around this direct call.
    ScopedContext current(app.view.openGLContext());
    app.view.prepareOpenGL();
  }
  ASSERT_TRUE(app.view.error().has_value());
  EXPECT_EQ(app.window.statusBox()->text(), "OpenGL Error");
  EXPECT_EQ(d.status(), "OpenGL Error");
}

TEST(AppDelegate, PublishedSourceAppearsInThePopupAndVanishesWhenItStops) {
  test::IsolatedEnvironment env;
  // No factory is passed: the frames in this test come from another process by way of the client
  // the delegate makes itself.
  Application app;
  app.delegate->applicationDidFinishLaunching();
  QComboBox* menu = app.window.availableServersMenu();
  EXPECT_EQ(menu->count(), 0);
  EXPECT_EQ(app.delegate->virtCamServer(), nullptr);

  test::ChildProcess publisher(
      QStringLiteral(FRAMEWELL_BIN_DIR "/framewell-publish"),
      {"--name", "Main", "--app-name", "Player", "--size", "320x240", "--rate", "60"});
  ASSERT_TRUE(test::waitUntil([&] { return menu->count() == 1; }, 5s))
      << publisher.standardError().toStdString();
  EXPECT_EQ(menu->itemText(0), "Main - Player");
  EXPECT_EQ(menu->currentIndex(), 0);  // the first source is chosen while none was

  // Frames flow: the size shows in the status, the window follows it, a frame server runs.
  ASSERT_TRUE(test::waitUntil([&] { return app.delegate->frameWidth() == 320; }, 5s));
  EXPECT_EQ(app.delegate->frameHeight(), 240u);
  EXPECT_TRUE(app.window.statusBox()->text().startsWith("320 x 240 : "))
      << app.window.statusBox()->text().toStdString();
  EXPECT_NE(app.delegate->virtCamServer(), nullptr);

  // A camera client registers with the frame server and receives the frames as 2vuy. The
  // server answers on this thread's event loop, so the camera waits on its own thread.
  std::atomic<bool> received{false};
  // Neither frame nor error is locked. The camera thread fills frame before it sets the atomic
  // flag and writes error before it returns, and this thread reads both only after join().
  ReceivedFrame frame;
  std::string error;
  std::thread camera([&] {
    auto opened = FrameProtocolClient::open(Info::main().pluginServiceName().toStdString());
    if (!opened) {
      error = opened.error().message;
      return;
    }
    std::unique_ptr<FrameProtocolClient> client = std::move(*opened);
    // At most 100 waits of 100 ms, about 10 s, so the thread ends by itself and join() returns
    // even when no frame arrives.
    for (int i = 0; i < 100 && !received; ++i) {
      const FrameProtocolClient::Event event = client->next(100ms);
      if (event.kind == FrameProtocolClient::EventKind::Frame) {
        frame = *event.frame;
        received = true;
      } else if (event.kind == FrameProtocolClient::EventKind::Closed) {
        error = event.error;
        return;
      }
    }
  });
  // This wait has to come before join(): it keeps the event loop going, and a thread blocked in
  // join() could not answer the camera. After a failed open it runs its full 10 s, and error then
  // tells the reason.
  const bool gotFrame = test::waitUntil([&] { return received.load(); }, 10s);
  camera.join();
  ASSERT_TRUE(gotFrame) << error;
  EXPECT_EQ(frame.width, 320.0);
  EXPECT_EQ(frame.height, 240.0);
  // The camera is told 30000 / 1000 = 30 frames per second although the publisher runs at 60.
  EXPECT_EQ(frame.fpsNumerator, 30000u);
  EXPECT_EQ(frame.fpsDenominator, 1000u);
  // 2vuy takes two bytes for each pixel: 320 x 240 x 2 = 153600.
  EXPECT_EQ(frame.pixels.size(), 320u * 240u * 2u);

  publisher.signal(SIGTERM);
  ASSERT_TRUE(test::waitUntil([&] { return menu->count() == 0; }, 5s));
  EXPECT_TRUE(app.delegate->selectedServerDescriptions().has_value());
  EXPECT_TRUE(app.delegate->selectedServerDescriptions()->isEmpty());
  EXPECT_EQ(app.delegate->virtCamServer(), nullptr);
  EXPECT_EQ(app.delegate->frameWidth(), 0u);
  EXPECT_EQ(app.window.statusBox()->text(), "--");
}

TEST(AppDelegate, QuitStopsTheFrameServerBeforeTheFrameClient) {
  test::IsolatedEnvironment env;
  QStringList steps;
  std::unique_ptr<Application> app;
  std::weak_ptr<test::FakeFrameClient> made;
  app = std::make_unique<Application>([&](const auto&, auto) {
    auto client = stillClient(app->view.openGLContext(), [&] {
      steps << (app->delegate->virtCamServer() ? "client stopped, server running"
                                               : "client stopped after the server");
    });
    made = client;
    return client;
  });
  SimpleClientAppDelegate& d = *app->delegate;
  d.setSelectedServerDescriptions(ServerDescriptionList{{{SyphonServerDescriptionUUIDKey, "a"}}});
  ASSERT_NE(d.virtCamServer(), nullptr);
  d.applicationWillTerminate();
  EXPECT_EQ(steps, QStringList{"client stopped after the server"});
  EXPECT_EQ(d.virtCamServer(), nullptr);
  EXPECT_TRUE(made.expired()) << "the frame client is dropped";
  // Nothing restarts them, and a second quit has nothing to do.
  d.applicationWillTerminate();
  EXPECT_EQ(steps.size(), 1);
}

TEST(AppDelegate, WindowFollowsTheVideoAndZooms) {
  test::IsolatedEnvironment env;
  std::shared_ptr<test::FakeFrameClient> client;
  std::shared_ptr<GLContext> context;
  Application app([&](const auto&, auto handler) {
    client = stillClient(context, nullptr);
    client->handler = std::move(handler);
    return client;
  });
  // A frame reported by the client, and the unit of work it queues.
  const auto frame = [&] {
    client->handler(client);
    QCoreApplication::processEvents();
  };
  context = app.view.openGLContext();
  SimpleClientAppDelegate& d = *app.delegate;
  app.delegate->applicationDidFinishLaunching();
  app.window.move(100, 100);
  ASSERT_TRUE(
      test::waitUntil([&] { return app.window.isVisible() && app.contentSize() == QSize(640, 480); }, 5s))
      << app.contentSize().width() << "x" << app.contentSize().height();
  d.setSelectedServerDescriptions(ServerDescriptionList{{{SyphonServerDescriptionUUIDKey, "a"}}});
  ASSERT_TRUE(client);
  const int top = app.window.frameGeometry().top();

  // 1920 x 1080 in 640 x 480: the width is kept, the top edge stays.
  frame();
  EXPECT_TRUE(test::waitUntil([&] { return app.contentSize() == QSize(640, 360); }, 5s))
      << app.contentSize().width() << "x" << app.contentSize().height();
  EXPECT_EQ(app.window.frameGeometry().top(), top);
  EXPECT_EQ(app.window.contentAspectRatio(), (FrameSize{1920, 1080}));

  // Zoom from a double click on the preview: the video's own size, moved left to fit the screen.
  emit app.view.doubleClicked();
  EXPECT_TRUE(test::waitUntil([&] { return app.contentSize() == QSize(1920, 1080); }, 5s))
      << app.contentSize().width() << "x" << app.contentSize().height();
  EXPECT_EQ(app.window.frameGeometry().right(), app.window.screen()->availableGeometry().right());

  // Zoom from the Window menu with a 200 x 100 video: scaled up to the minimum height.
  client->nextSize = FrameSize{200, 100};
  frame();
  app.delegate->mainMenu().zoom->trigger();
  EXPECT_TRUE(test::waitUntil([&] { return app.contentSize() == QSize(600, 300); }, 5s))
      << app.contentSize().width() << "x" << app.contentSize().height();
  // Zoom again: back to the frame before (the 200 x 100 video fitted into 1920 x 1080).
  app.delegate->mainMenu().zoom->trigger();
  EXPECT_TRUE(test::waitUntil([&] { return app.contentSize() == QSize(1920, 960); }, 5s))
      << app.contentSize().width() << "x" << app.contentSize().height();
  app.delegate->mainMenu().zoom->trigger();
  EXPECT_TRUE(test::waitUntil([&] { return app.contentSize() == QSize(600, 300); }, 5s))
      << app.contentSize().width() << "x" << app.contentSize().height();

  // Zoom with a video larger than the screen: the video's size, which the sizing rules move left
  // until its right edge is on the screen's, and then back until its top-left corner is on the
  // screen, so that the menus and the title bar stay within reach; zoom again goes back.
  client->nextSize = FrameSize{3840, 2160};
  frame();
  const QRect beforeZoom = app.window.frameGeometry();
  app.delegate->mainMenu().zoom->trigger();
  EXPECT_TRUE(test::waitUntil([&] { return app.contentSize() == QSize(3840, 2160); }, 5s))
      << app.contentSize().width() << "x" << app.contentSize().height();
  EXPECT_EQ(app.window.frameGeometry().left(), app.window.screen()->availableGeometry().left());
  EXPECT_EQ(app.window.frameGeometry().top(), beforeZoom.top());
  app.delegate->mainMenu().zoom->trigger();
  EXPECT_TRUE(test::waitUntil([&] { return app.window.frameGeometry() == beforeZoom; }, 5s));

  // While the user resizes the window, the content keeps the video's aspect ratio.
  client->nextSize = FrameSize{1280, 720};
  frame();
  ASSERT_TRUE(test::waitUntil([&] { return app.contentSize() == QSize(533, 300); }, 5s))
      << app.contentSize().width() << "x" << app.contentSize().height();
  app.window.resize(app.window.width() + 800 - 533, app.window.height() + 200);
  EXPECT_TRUE(test::waitUntil([&] { return app.contentSize() == QSize(800, 450); }, 5s))
      << app.contentSize().width() << "x" << app.contentSize().height();

  // The help window is not the main window: its zoom answer is its default frame.
  d.showHelp();
  const sizing::Rect someFrame{10, 20, 300, 200};
  EXPECT_EQ(d.windowWillUseStandardFrame(d.helpWindowController(), someFrame), someFrame);
}

}  // namespace
}  // namespace fw
