/*
 * Starts real daemons as child processes and holds back until each one answers, so that a test can
 * use them at once. A constructor checks that its programs are installed, starts a child, then
 * polls for a sign of life: a socket, an owned bus name or a reply. On failure it stores a reason
 * and returns, and an empty reason means ready. Later services build on earlier ones: the bus puts
 * its address in this process's environment, and the portals need that bus and sway's client
 * environment. Destructors end the children, dependents before what they depend on.
 */
#include "tests/sources/PrivateDesktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace fw::test {

namespace {

using namespace std::chrono_literals;

// Ends a child politely, so that what it started (sway's swaybg) goes with it.
void endChild(std::optional<ChildProcess>& child) {
  if (!child) return;
  // A child that has already exited gets no signal. One that ignores SIGTERM is waited for at most
  // 5 s before the object is destroyed.
  if (child->running()) {
    child->signal(SIGTERM);
    child->wait(5s);
  }
  child.reset();
}

// Takes a full path: QFileInfo does not search PATH, so a bare program name would be looked up in
// the working directory.
bool installed(const QString& program) { return QFileInfo(program).isExecutable(); }

}  // namespace

bool gstreamerCrashed(const ChildProcess& gstLaunch) {
  // Looks at the text the crash handler prints, not at the exit status, because the crashed
  // process is still running.
  return gstLaunch.standardError().contains(QLatin1String("Caught SIGSEGV"));
}

bool busNameOwned(const QString& name) {
  // NameHasOwner only asks the bus daemon, so polling with it does not itself start the service
  // being waited for.
  ChildProcess send("/usr/bin/dbus-send",
                    {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.NameHasOwner", "string:" + name});
  // A timeout or a failed call counts as not owned, so a caller that polls simply tries again.
  return send.wait(10s) == 0 && send.standardOutput().contains("boolean true");
}

std::optional<unsigned> pngPixel(const QString& path, int x, int y) {
  QImage image(path);
  if (image.isNull() || x >= image.width() || y >= image.height()) return std::nullopt;
  // pixel() gives 0xAARRGGBB; the mask drops the alpha, so 0xFF3366CC becomes 0x3366CC.
  return static_cast<unsigned>(image.pixel(x, y)) & 0xFFFFFFu;
}

PrivateBus::PrivateBus(const IsolatedEnvironment& env) {
  if (!installed("/usr/bin/dbus-daemon")) {
    why_ = "dbus-daemon is not installed";
    return;
  }
  const QString socket = env.runtimeDir() + "/bus";
  // With --nofork the daemon stays this direct child, so running() and endChild() act on the
  // daemon itself.
  daemon_.emplace("/usr/bin/dbus-daemon",
                  QStringList{"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
  // The wait also ends when the daemon dies, to fail early instead of after 10 s. The socket is
  // therefore checked again to tell the two outcomes apart.
  if (!waitUntil([&] { return QFileInfo::exists(socket) || !daemon_->running(); }, 10s) ||
      !QFileInfo::exists(socket)) {
    why_ = "the D-Bus session bus did not come up: " + daemon_->standardError();
    return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).toLocal8Bit().constData(), 1);
}

PrivateBus::~PrivateBus() {
  endChild(daemon_);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

PrivatePipeWire::PrivatePipeWire(const IsolatedEnvironment& env, const QStringList& extraEnv) {
  if (!installed("/usr/bin/pipewire") || !installed("/usr/bin/wireplumber") ||
      !installed("/usr/bin/pw-cli")) {
    why_ = "pipewire, wireplumber or pw-cli is not installed";
    return;
  }
  pipewire_.emplace("/usr/bin/pipewire", QStringList{}, extraEnv);
  const QString socket = env.runtimeDir() + "/pipewire-0";
  if (!waitUntil([&] { return QFileInfo::exists(socket) || !pipewire_->running(); }, 10s) ||
      !QFileInfo::exists(socket)) {
    why_ = "the PipeWire daemon did not come up: " + pipewire_->standardError();
    return;
  }
  // Started only now because WirePlumber is a client of the PipeWire socket waited for above.
  wireplumber_.emplace("/usr/bin/wireplumber", QStringList{}, extraEnv);
  // WirePlumber is ready once its own clients are on the graph.
  const bool up = waitUntil(
      [&] {
        // True here means stop waiting, not success; the running() check after the wait turns it
        // into a failure.
        if (!wireplumber_->running()) return true;
        ChildProcess cli("/usr/bin/pw-cli", {"ls", "Client"});
        return cli.wait(10s) == 0 && cli.standardOutput().contains("WirePlumber [export]");
      },
      20s);
  if (!up || !wireplumber_->running())
    why_ = "WirePlumber did not come up: " + wireplumber_->standardError().right(2000);
}

QString PrivatePipeWire::graph() const {
  QString text;
  for (const char* type : {"Node", "Link"}) {
    ChildProcess cli("/usr/bin/pw-cli", {"ls", type});
    // The exit status is ignored: the text is only for a message, so partial output is still worth
    // having.
    cli.wait(10s);
    text += cli.standardOutput();
  }
  return text;
}

PrivatePipeWire::~PrivatePipeWire() {
  // WirePlumber goes first, while the daemon it is connected to still runs.
  endChild(wireplumber_);
  endChild(pipewire_);
}

HeadlessSway::HeadlessSway(int width, int height, const QString& background) {
  if (!installed("/usr/bin/sway") || !installed("/usr/bin/swaybg")) {
    why_ = "sway or swaybg is not installed";
    return;
  }
  const bool root = ::geteuid() == 0;
  // As root the compositor runs as nobody, who must reach its folder and its configuration.
  runtime_ = dir_.filePath("runtime");
  QDir().mkpath(runtime_);
  ::chmod(dir_.path().toLocal8Bit().constData(), 0755);
  ::chmod(runtime_.toLocal8Bit().constData(), 0700);
  // 65534 must match the ids given to setpriv below, or sway could not enter its 0700 runtime
  // folder.
  if (root && ::chown(runtime_.toLocal8Bit().constData(), 65534, 65534) != 0) {
    why_ = "cannot give the compositor's folder to nobody";
    return;
  }
  const QString config = dir_.filePath("sway.conf");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) {
    why_ = "cannot write sway's configuration";
    return;
  }
  // For 640, 480 and "#3366CC" the first line reads: output HEADLESS-1 resolution 640x480 position
  // 0 0 bg #3366CC solid_color.
  file.write(QStringLiteral("output HEADLESS-1 resolution %1x%2 position 0 0 bg %3 solid_color\n"
                            "default_border none\nfocus_follows_mouse no\n")
                 .arg(width)
                 .arg(height)
                 .arg(background)
                 .toUtf8());
  // Closing flushes the text, so sway reads a complete configuration when it starts.
  file.close();
  ::chmod(config.toLocal8Bit().constData(), 0644);

  QStringList env{"XDG_RUNTIME_DIR=" + runtime_,
                  "HOME=" + runtime_,
                  "WLR_BACKENDS=headless",
                  "WLR_RENDERER=pixman",
                  "WLR_LIBINPUT_NO_DEVICES=1",
                  "WAYLAND_DISPLAY=",
                  "DISPLAY="};
  if (root)
    sway_.emplace(
        "/usr/bin/setpriv",
        QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/sway", "-c", config}, env);
  else
    sway_.emplace("/usr/bin/sway", QStringList{"-c", config}, env);
  // The runtime folder is new, so the first name sway tries, wayland-1, is free.
  display_ = runtime_ + "/wayland-1";
  // The socket exists before the output; the background is drawn once swaybg has connected.
  const bool up = waitUntil(
      [&] {
        if (!sway_->running()) return true;
        if (!QFileInfo::exists(display_)) return false;
        // message() gives nothing until the IPC socket exists and swaymsg succeeds, so early polls
        // just go round again.
        const auto tree = message({"-t", "get_outputs"});
        return tree && tree->contains("HEADLESS-1");
      },
      20s);
  if (!up || !sway_->running()) why_ = "sway did not come up: " + sway_->standardError().right(2000);
}

HeadlessSway::~HeadlessSway() { endChild(sway_); }

QStringList HeadlessSway::clientEnvironment() const {
  // An absolute path lets clients connect although their own XDG_RUNTIME_DIR is a different folder
  // from sway's.
  return {"WAYLAND_DISPLAY=" + display_, "XDG_CURRENT_DESKTOP=sway", "XDG_SESSION_TYPE=wayland"};
}

std::optional<QString> HeadlessSway::message(const QStringList& args) const {
  // The IPC socket's name carries sway's pid; there is one in the folder.
  const QStringList sockets = QDir(runtime_).entryList({"sway-ipc.*.sock"}, QDir::System);
  if (sockets.isEmpty()) return std::nullopt;
  ChildProcess msg("/usr/bin/swaymsg", QStringList{"-s", runtime_ + "/" + sockets.first()} + args);
  if (msg.wait(10s) != 0) return std::nullopt;
  return msg.standardOutput();
}

ScreenCastPortals::ScreenCastPortals(const IsolatedEnvironment& env, const HeadlessSway& sway,
                                     Backend backend) {
  const QString wlr = "/usr/libexec/xdg-desktop-portal-wlr", portal = "/usr/libexec/xdg-desktop-portal";
  if (!installed(portal) || (backend == Backend::Wlr && !installed(wlr))) {
    why_ = "xdg-desktop-portal or xdg-desktop-portal-wlr is not installed";
    return;
  }
  QStringList clientEnv = sway.clientEnvironment() + QStringList{"XDG_CONFIG_HOME=" + env.configDir()};
  QString backendName;
  if (backend == Backend::Wlr) {
    // Shares the one output at once, as a desktop's chooser would after the user picked it.
    const QString configDir = env.configDir() + "/xdg-desktop-portal-wlr";
    QDir().mkpath(configDir);
    QFile config(configDir + "/config");
    if (!config.open(QIODevice::WriteOnly)) {
      why_ = "cannot write the portal's configuration";
      return;
    }
    // output_name must be the output that sway's configuration sets up.
    config.write("[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\nmax_fps=30\n");
    config.close();
    backendName = "org.freedesktop.impl.portal.desktop.wlr";
    // The debug log goes to standard error, from where log() hands it to tests that search it.
    backend_.emplace(wlr, QStringList{"-l", "DEBUG"}, clientEnv);
  } else {
    // The portal finds its backends in the folder XDG_DESKTOP_PORTAL_DIR names, by desktop.
    const QString portals = env.configDir() + "/portals";
    QDir().mkpath(portals);
    QFile file(portals + "/framewelltest.portal");
    if (!file.open(QIODevice::WriteOnly)) {
      why_ = "cannot write the portal's backend file";
      return;
    }
    // One name serves three places: the .portal file, the backend's argument and the wait below.
    // If they differed, the portal would call a name nobody owns.
    backendName = "org.freedesktop.impl.portal.desktop.framewelltest";
    file.write(("[portal]\nDBusName=" + backendName +
                "\nInterfaces=org.freedesktop.impl.portal.ScreenCast;\nUseIn=framewelltest\n")
                   .toUtf8());
    file.close();
    // UseIn above must equal this desktop name. The list already holds XDG_CURRENT_DESKTOP=sway
    // from clientEnvironment(), so the choice of backend depends on the later entry taking effect.
    clientEnv << "XDG_DESKTOP_PORTAL_DIR=" + portals << "XDG_CURRENT_DESKTOP=framewelltest";
    backend_.emplace("framewell-test-screencast-backend", QStringList{backendName}, clientEnv);
  }
  // The backend must own its name before the portal starts, so that the portal finds it running.
  if (!waitUntil([&] { return !backend_->running() || busNameOwned(backendName); }, 20s) ||
      !backend_->running()) {
    why_ = "the portal's backend did not come up: " + backend_->standardError().right(2000);
    return;
  }
  portal_.emplace(portal, QStringList{}, clientEnv);
  if (!waitUntil([&] { return !portal_->running() || busNameOwned("org.freedesktop.portal.Desktop"); },
                 20s) ||
      !portal_->running())
    why_ = "xdg-desktop-portal did not come up: " + portal_->standardError().right(2000);
}

QString ScreenCastPortals::log() const {
  QString text;
  // Either child may be absent after an early return in the constructor, hence the checks. The
  // backend keeps a longer tail, 20000 characters against 2000.
  if (backend_) text += "backend:\n" + backend_->standardError().right(20000);
  if (portal_) text += "\nxdg-desktop-portal:\n" + portal_->standardError().right(2000);
  return text;
}

ScreenCastPortals::~ScreenCastPortals() {
  // The portal is a client of the backend, so it ends first.
  endChild(portal_);
  endChild(backend_);
}

}  // namespace fw::test
