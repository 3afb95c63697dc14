#pragma once

// A private PipeWire graph as a desktop session has it: a D-Bus session bus, the PipeWire
// daemon and WirePlumber, which links readers to the camera node by itself. Lives inside an
// IsolatedEnvironment (its runtime folder holds the sockets); the bus address is set in this
// process's environment for the programs it starts, and restored afterwards.

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace fw::test {

class PipeWireGraph {
 public:
  explicit PipeWireGraph(const IsolatedEnvironment& env) {
    using namespace std::chrono_literals;
    for (const char* program :
         {"/usr/bin/dbus-daemon", "/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/pw-cli"})
      if (!QFileInfo::exists(program)) {
        skipReason_ = std::string(program) + " is not installed";
        return;
      }
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
      savedBus_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QString bus = env.runtimeDir() + "/bus";
    bus_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon",
        QStringList{"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus});
    if (!waitUntil([&] { return QFileInfo::exists(bus) || !bus_->running(); }, 10s) ||
        !QFileInfo::exists(bus)) {
      skipReason_ = "the D-Bus session bus did not come up: " + bus_->standardError().toStdString();
      return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).toLocal8Bit());
    daemon_ = std::make_unique<ChildProcess>("/usr/bin/pipewire", QStringList{});
    const QString socket = env.runtimeDir() + "/pipewire-0";
    if (!waitUntil([&] { return test::unixSocketAccepts(socket) || !daemon_->running(); }, 10s) ||
        !test::unixSocketAccepts(socket)) {
      skipReason_ = "the PipeWire daemon did not come up: " + daemon_->standardError().toStdString();
      return;
    }
    // No Bluetooth: cameras need none, and its monitor needs systemd-logind, without which
    // WirePlumber stops (as in the test virtual machine). A file of the same name in the
    // user's configuration replaces the one that turns it on.
    const QString lua = qEnvironmentVariable("XDG_CONFIG_HOME") + "/wireplumber/bluetooth.lua.d";
    QDir().mkpath(lua);
    QFile bluetooth(lua + "/90-enable-all.lua");
    if (bluetooth.open(QIODevice::WriteOnly)) bluetooth.write("-- Bluetooth stays off in tests.\n");
    bluetooth.close();
    session_ = std::make_unique<ChildProcess>("/usr/bin/wireplumber", QStringList{});
    // WirePlumber publishes the "default" metadata once its policy runs.
    const bool ready = waitUntil(
        [&] {
          if (!session_->running()) return true;
          ChildProcess cli("/usr/bin/pw-cli", {"ls", "Metadata"});
          return cli.wait(10s) == 0 && cli.standardOutput().contains("metadata.name = \"default\"");
        },
        20s);
    if (!ready || !session_->running())
      skipReason_ = "WirePlumber did not come up: " + session_->standardError().toStdString() +
                    "; PipeWire said: " + daemon_->standardError().right(2000).toStdString();
  }

  ~PipeWireGraph() {
    // The session manager first, the bus last: each leans on the next.
    session_.reset();
    daemon_.reset();
    bus_.reset();
    if (savedBus_)
      qputenv("DBUS_SESSION_BUS_ADDRESS", *savedBus_);
    else
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  PipeWireGraph(const PipeWireGraph&) = delete;
  PipeWireGraph& operator=(const PipeWireGraph&) = delete;

  // Empty once the graph runs; otherwise why it does not.
  const std::string& skipReason() const { return skipReason_; }

 private:
  std::string skipReason_;
  std::optional<QByteArray> savedBus_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<ChildProcess> session_;
};

}  // namespace fw::test
