// The application binary as one per user, and kept running by its tray icon when asked: real
// framewell processes on an X server of the test's own with openbox, a stand-in systemctl that
// writes down how it was called, and a tray of the test's own (the XEmbed system-tray selection)
// that notes the icons docked into it.

#include "tests/support/X11Windows.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;
using fw::test::ChildProcess;

// Starts real application processes on a private X server and follows them through their windows,
// their output and a script that stands in for systemctl. The fixture sets up preferences and the
// script before any launch, then each test starts a first instance and a second one that should
// hand over to it and exit. The Tray class plays the panel's part on its own X connection, with a
// thread that counts docking requests while the test thread reads the count.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Owns the system-tray selection of screen 0 and counts the dock requests it gets, as a panel's
// tray does (freedesktop System Tray Protocol).
class Tray {
 public:
  // On a failed connection it returns before the thread starts; valid() then reports false, and
  // the destructor finds nothing to join.
  Tray() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    // The window is not mapped. It exists to own the selection and to be the target of the icons'
    // requests.
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
    opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
    // Ownership is taken before the MANAGER message goes out, because programs that receive it
    // look up the selection's owner.
    xcb_set_selection_owner(c_, window_, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen->root;
    manager.type = atom("MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = window_;
    xcb_send_event(c_, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&manager));
    // xcb holds requests in a buffer, and nothing after this in the constructor would send them.
    xcb_flush(c_);
    // opcode_ is set before the thread starts and stays unchanged afterwards, so it needs no lock.
    // docked_ changes while the test reads it and is therefore atomic.
    reader_ = std::thread([this] {
      while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
        // The top bit marks events sent by another client, as docking requests are. Without the
        // mask such a message arrives as 161 instead of 33 and would be missed.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
          const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
          // Value 0 in the second field is the protocol's request to dock; the other opcodes,
          // which deal with balloon messages, are not counted.
          if (message->type == opcode_ && message->data.data32[1] == 0) ++docked_;
        }
        std::free(event);
      }
    });
  }
  // The order matters: the reader must have ended before xcb_disconnect frees the connection it is
  // using.
  ~Tray() {
    if (reader_.joinable()) {
      // Wakes the reader: the connection's end ends xcb_wait_for_event.
      shutdown(xcb_get_file_descriptor(c_), SHUT_RDWR);
      reader_.join();
    }
    xcb_disconnect(c_);
  }
  bool valid() const { return !xcb_connection_has_error(c_); }
  // Counts requests and not icons present now, so it does not go down when an icon leaves.
  int docked() const { return docked_; }

 private:
  // Waits for the server's answer, and creates the atom if it does not exist yet. A failed request
  // gives XCB_ATOM_NONE.
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
  }

  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
  xcb_atom_t opcode_ = 0;
  std::atomic<int> docked_{0};
  std::thread reader_;
};

class AppInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.valid()) GTEST_SKIP() << "no private X server (Xvfb)";
    if (!wm_.problem().isEmpty()) GTEST_SKIP() << "no window manager: " << wm_.problem().toStdString();
    // No help window: this version has run before.
    const QSettings info(QStringLiteral(FRAMEWELL_BUILD_DATADIR "/Info.ini"), QSettings::IniFormat);
    env_.storePreference("FramewellFirstRun", false);
    // The stored version has to equal the one in the build's Info.ini; a different one would open
    // the help window, and showsWindow would not see its single title.
    env_.storePreference("FramewellFirstRunVers", info.value("Info/CFBundleVersion").toString());
    QFile stub(tools_.filePath("systemctl"));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    // echo joins the arguments of a call on one line, so the number of lines is the number of
    // calls.
    stub.write("#!/bin/sh\necho \"$@\" >> " + calls().toUtf8() + "\nexit 0\n");
    stub.close();
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString calls() const { return tools_.filePath("calls"); }
  // The script's folder comes first in PATH, so its systemctl is found before the system's own.
  QStringList environment() const { return {"PATH=" + tools_.path() + ":/usr/bin:/bin"}; }
  std::unique_ptr<ChildProcess> launch() {
    auto app = std::make_unique<ChildProcess>(fw::test::bin("framewell"), QStringList{}, environment());
    return app;
  }
  // The list must be exactly one window titled Framewell. A second window of the same process
  // makes this wait run out after 15 seconds.
  bool showsWindow(ChildProcess& app) {
    return fw::test::waitUntil(
        [&] { return fw::test::viewableTopLevelWindowTitles(app.pid()) == QStringList{"Framewell"}; }, 15s);
  }

  // Members are built in this order and destroyed in reverse, so the display is there before the
  // window manager starts and outlives it.
  fw::test::IsolatedEnvironment env_;
  fw::test::PrivateDisplay display_;
  fw::test::WindowManager wm_;
  fw::test::TempDir tools_;
};

TEST_F(AppInstance, ASecondLaunchShowsTheFirstWindowAndEndsWithoutAServerOrCamera) {
  auto first = launch();
  ASSERT_TRUE(showsWindow(*first)) << first->standardError().toStdString();
  // Waits until the first instance has reported its camera start, so that the calls file already
  // holds that line when the second one runs.
  ASSERT_TRUE(first->waitForOutput("started the camera with systemctl --user start", 15s, true))
      << first->standardError().toStdString();

  ChildProcess second(fw::test::bin("framewell"), {}, environment());
  EXPECT_EQ(second.wait(20s), 0) << second.standardError().toStdString();
  // Compares the whole of standard error, so even one extra warning line fails the test.
  EXPECT_EQ(second.standardError(), "Framewell runs already; its window is shown\n");
  EXPECT_EQ(second.standardOutput(), "") << "no frame server of its own";
  EXPECT_TRUE(first->waitForOutput("another launch asked for the window", 10s, true));
  EXPECT_EQ(readAll(calls()), "--user start framewell-camera.service\n") << "one camera start, the first's";
  EXPECT_TRUE(first->running());
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(20s), 0);

  // Once the first has ended, the next launch is the first again.
  auto next = launch();
  EXPECT_TRUE(showsWindow(*next)) << next->standardError().toStdString();
  next->signal(SIGTERM);
  EXPECT_EQ(next->wait(20s), 0);
}

TEST_F(AppInstance, KeepingTheCameraOnLeavesFramewellInTheTrayWhenTheWindowCloses) {
  // The tray is up before the application starts and, being declared first, is destroyed after it.
  Tray tray;
  ASSERT_TRUE(tray.valid());
  env_.storePreference("KeepCameraOnKey", true);
  auto app = launch();
  ASSERT_TRUE(showsWindow(*app)) << app->standardError().toStdString();
  // At least one, since an icon may ask to dock more than once.
  EXPECT_TRUE(fw::test::waitUntil([&] { return tray.docked() >= 1; }, 15s)) << "no tray icon";

  ASSERT_TRUE(fw::test::closeTopLevelWindow(app->pid(), "Framewell"));
  ASSERT_TRUE(
      fw::test::waitUntil([&] { return fw::test::viewableTopLevelWindowTitles(app->pid()).isEmpty(); }, 10s));
  // Still there: a second launch finds it and brings its window back.
  ChildProcess second(fw::test::bin("framewell"), {}, environment());
  // Exit status 0 here shows that the first process is still alive without windows: had it ended,
  // this launch would have become the first instance and kept running.
  EXPECT_EQ(second.wait(20s), 0) << second.standardError().toStdString();
  EXPECT_TRUE(showsWindow(*app));
  // Still a single line: neither closing the window nor the second launch started the camera again
  // or stopped it.
  EXPECT_EQ(readAll(calls()), "--user start framewell-camera.service\n");
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(20s), 0) << app->standardError().toStdString();
}

}  // namespace
