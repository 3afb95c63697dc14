// The real framewell binary with real publishers and camera clients, each a process of its own,
// through the situations a user causes: a second Framewell, a Framewell or a publisher killed
// outright, a publisher started again at another size, an information table that is not there.

#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using fw::test::ChildProcess;

using fw::test::bin;

ChildProcess* startPublisher(std::unique_ptr<ChildProcess>& slot, const QString& size) {
  slot = std::make_unique<ChildProcess>(bin("framewell-publish"),
                                        QStringList{"--name", "Scenario", "--size", size, "--rate", "30"});
  EXPECT_TRUE(slot->waitForOutput("publishing", 10s)) << slot->standardError().toStdString();
  return slot.get();
}

// A probe that takes `count` frames; true when it got them all.
bool probeReceives(int count, QString* output = nullptr) {
  ChildProcess probe(bin("framewell-probe"), {"--count", QString::number(count)});
  const bool ok = probe.wait(30s) == std::optional<int>(0);
  if (output) *output = probe.standardOutput() + probe.standardError();
  return ok;
}

TEST(UserScenarios, OneInstanceServesAtATimeAndAKilledOneLeavesTheNameToTheNext) {
  fw::test::IsolatedEnvironment environment;
  // Only the probes of the test are cameras here.
  environment.storePreference("StartCameraKey", false);
  std::unique_ptr<ChildProcess> publisher;
  startPublisher(publisher, "64x48");

  auto first = std::make_unique<ChildProcess>(bin("framewell"), QStringList{});
  ASSERT_TRUE(first->waitForOutput("SERVER STARTED", 20s)) << first->standardError().toStdString();

  // A second launch hands over to the first (which shows its window) and ends, with no frame
  // server of its own; the first one goes on serving.
  ChildProcess second(bin("framewell"), {});
  EXPECT_EQ(second.wait(20s), std::optional<int>(0)) << second.standardError().toStdString();
  EXPECT_EQ(second.standardError(), "Framewell runs already; its window is shown\n");
  EXPECT_EQ(second.standardOutput(), "");
  QString seen;
  EXPECT_TRUE(probeReceives(3, &seen)) << seen.toStdString();
  EXPECT_TRUE(first->running());

  // Killed outright, the first leaves its sockets behind; the next instance takes over.
  first->signal(SIGKILL);
  first->wait(10s);
  first.reset();
  ChildProcess third(bin("framewell"), {});
  ASSERT_TRUE(third.waitForOutput("SERVER STARTED", 20s))
      << third.standardOutput().toStdString() << third.standardError().toStdString();
  EXPECT_TRUE(probeReceives(3, &seen)) << seen.toStdString();
  third.signal(SIGTERM);
  EXPECT_EQ(third.wait(20s), std::optional<int>(0));
}

TEST(UserScenarios, APublisherKilledMidStreamAndStartedAgainAtAnotherSizeIsServedAgain) {
  fw::test::IsolatedEnvironment environment;
  // Only the probes of the test are cameras here.
  environment.storePreference("StartCameraKey", false);
  std::unique_ptr<ChildProcess> publisher;
  startPublisher(publisher, "64x48");
  ChildProcess app(bin("framewell"), {});
  ASSERT_TRUE(app.waitForOutput("SERVER STARTED", 20s)) << app.standardError().toStdString();

  // One probe throughout: it registers again with each new frame server by itself.
  ChildProcess probe(bin("framewell-probe"), {});
  ASSERT_TRUE(probe.waitForOutput("frame 2: 64 x 48", 20s)) << probe.standardError().toStdString();

  publisher->signal(SIGKILL);
  publisher->wait(10s);
  ASSERT_TRUE(app.waitForOutput("ATTEMPT STOP", 20s)) << app.standardOutput().toStdString();
  EXPECT_TRUE(app.running());

  startPublisher(publisher, "80x40");
  EXPECT_TRUE(probe.waitForOutput(": 80 x 40,", 30s))
      << probe.standardOutput().toStdString() << "\nframewell: " << app.standardOutput().toStdString()
      << app.standardError().toStdString();
  EXPECT_TRUE(app.running());
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), std::optional<int>(0)) << app.standardError().toStdString();
}

// Restarted at once under the same id, killed or stopped, the publisher's description in the
// source list never changes; its frames reach the camera again all the same.
TEST(UserScenarios, APublisherRestartedAtOnceUnderItsIdIsServedAgain) {
  fw::test::IsolatedEnvironment environment;
  // Only the probes of the test are cameras here.
  environment.storePreference("StartCameraKey", false);
  const auto publish = [](const char* size) {
    auto p = std::make_unique<ChildProcess>(
        bin("framewell-publish"),
        QStringList{"--id", "sup1", "--name", "Sup", "--app-name", "Visor", "--size", size, "--rate", "30"});
    EXPECT_TRUE(p->waitForOutput("publishing", 10s)) << p->standardError().toStdString();
    return p;
  };
  auto publisher = publish("64x48");
  ChildProcess app(bin("framewell"), {});
  ASSERT_TRUE(app.waitForOutput("SERVER STARTED", 20s)) << app.standardError().toStdString();
  ChildProcess probe(bin("framewell-probe"), {});
  ASSERT_TRUE(probe.waitForOutput(": 64 x 48,", 20s)) << probe.standardError().toStdString();
  const struct {
    int signal;
    const char* size;
  } restarts[] = {{SIGKILL, "80x40"}, {SIGTERM, "96x32"}};
  for (const auto& r : restarts) {
    SCOPED_TRACE(r.size);
    // Framewell is busy (here: stopped) while the publisher goes and comes back, so that it finds
    // the same entry again, never a list without it.
    app.signal(SIGSTOP);
    publisher->signal(r.signal);
    publisher->wait(10s);
    publisher = publish(r.size);
    app.signal(SIGCONT);
    EXPECT_TRUE(probe.waitForOutput(QStringLiteral(": %1,").arg(QString(r.size).replace('x', " x ")), 20s))
        << probe.standardOutput().toStdString() << "\nframewell: " << app.standardError().toStdString();
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), std::optional<int>(0)) << app.standardError().toStdString();
}

// A publisher dropped for breaking the protocol lives on and keeps its entry; the source counts
// as gone all the same: the camera's frame server stops (and the status reads "--").
TEST(UserScenarios, APublisherDroppedForBreakingTheProtocolIsPlayedNoLonger) {
  fw::test::IsolatedEnvironment environment;
  // Only the probes of the test are cameras here.
  environment.storePreference("StartCameraKey", false);
  ChildProcess hostile(bin("framewell-test-hostile-publisher"), {"broken-later", "broken-1"});
  ASSERT_TRUE(hostile.waitForOutput("ready", 10s)) << hostile.standardError().toStdString();
  ChildProcess app(bin("framewell"), {});
  ASSERT_TRUE(app.waitForOutput("SERVER STARTED", 20s)) << app.standardError().toStdString();
  ASSERT_TRUE(hostile.waitForOutput("dropped", 20s)) << app.standardError().toStdString();
  EXPECT_TRUE(app.waitForOutput("ATTEMPT STOP", 20s))
      << app.standardOutput().toStdString() << app.standardError().toStdString();
  EXPECT_TRUE(hostile.running());
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), std::optional<int>(0)) << app.standardError().toStdString();
}

TEST(UserScenarios, AMissingInformationTableIsNamedInTheLog) {
  fw::test::IsolatedEnvironment environment;
  fw::test::TempDir dir;
  const QString info = dir.filePath("nowhere/Info.ini");
  ChildProcess app(bin("framewell"), {}, {"FRAMEWELL_INFO_FILE=" + info});
  EXPECT_TRUE(app.waitForOutput(
      QStringLiteral("cannot read the information table \"%1\" named by FRAMEWELL_INFO_FILE").arg(info), 20s,
      true))
      << app.standardError().toStdString();
  EXPECT_TRUE(app.standardError().contains("cannot load the string table"))
      << app.standardError().toStdString();
  // Without a table the plug-in cannot be found either; the install prompts follow, and a
  // termination request still ends the application cleanly.
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), std::optional<int>(0)) << app.standardError().toStdString();
}

// A table without a usable PluginServiceName: the application and the camera fall back to the
// same built-in name, say so, and meet.
TEST(UserScenarios, WithoutAValidServiceNameTheApplicationAndTheCameraStillMeet) {
  const struct {
    const char* name;
    const char* line;  // the table's PluginServiceName line, or none
  } cases[] = {{"missing", nullptr}, {"invalid", "PluginServiceName=not a/name"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fw::test::IsolatedEnvironment environment;
    environment.storePreference("StartCameraKey", false);  // the test starts its own camera
    fw::test::TempDir dir;
    QFile bundled(QStringLiteral(FRAMEWELL_BUILD_DATADIR "/Info.ini"));
    ASSERT_TRUE(bundled.open(QIODevice::ReadOnly));
    QByteArray table;
    for (const QByteArray& line : bundled.readAll().split('\n'))
      if (!line.startsWith("PluginServiceName")) table += line + '\n';
    if (c.line) table += QByteArray(c.line) + '\n';
    QFile info(dir.filePath("Info.ini"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(table);
    info.close();
    const QStringList env{"FRAMEWELL_INFO_FILE=" + info.fileName()};

    std::unique_ptr<ChildProcess> publisher;
    startPublisher(publisher, "64x48");
    ChildProcess app(bin("framewell"), {}, env);
    ASSERT_TRUE(app.waitForOutput("SERVER STARTED", 20s))
        << app.standardOutput().toStdString() << app.standardError().toStdString();
    EXPECT_TRUE(app.standardError().contains("use the built-in name \"org.framewell.virtualcam\""))
        << app.standardError().toStdString();
    ChildProcess camera(bin("framewell-camera"), {"--output", "raw", "--size", "64x48"}, env);
    EXPECT_TRUE(
        camera.waitForOutput("registered with the frame server \"org.framewell.virtualcam\"", 20s, true))
        << camera.standardError().toStdString();
    EXPECT_TRUE(fw::test::waitUntil([&] { return !camera.standardOutput().isEmpty(); }, 20s))
        << camera.standardError().toStdString();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20s), std::optional<int>(0)) << app.standardError().toStdString();
  }
}

}  // namespace
