#pragma once

// The desktop services a source reads from, each private to one test: a D-Bus session bus,
// PipeWire with WirePlumber on it, a headless sway (pixman renderer) with a solid background, and
// the ScreenCast portal of wlroots in front of it. Each says why it did not come up, for the test
// to skip with; each stops what it started.

#include "tests/support/TestSupport.h"

#include <QString>

#include <memory>
#include <optional>

namespace fw::test {

// Sets DBUS_SESSION_BUS_ADDRESS of this process (and so of the children started after it) to a
// bus of its own. Make it before anything in the process connects to the session bus.
class PrivateBus {
 public:
  explicit PrivateBus(const IsolatedEnvironment& env);
  ~PrivateBus();
  bool ready() const { return why_.isEmpty(); }
  const QString& whyNot() const { return why_; }

 private:
  std::optional<ChildProcess> daemon_;
  QString why_;
};

// PipeWire and WirePlumber on the bus (WirePlumber links readers to the nodes they name).
class PrivatePipeWire {
 public:
  PrivatePipeWire(const IsolatedEnvironment& env, const QStringList& extraEnv = {});
  ~PrivatePipeWire();
  bool ready() const { return why_.isEmpty(); }
  const QString& whyNot() const { return why_; }
  // The nodes and links of the graph as pw-cli lists them, for a failure's message.
  QString graph() const;

 private:
  std::optional<ChildProcess> pipewire_;
  std::optional<ChildProcess> wireplumber_;
  QString why_;
};

// sway without a screen: one output, "HEADLESS-1", of the given size with a solid background
// (swaybg). As root it runs as nobody, since sway refuses to keep root's rights.
class HeadlessSway {
 public:
  HeadlessSway(int width, int height, const QString& background);
  ~HeadlessSway();
  bool ready() const { return why_.isEmpty(); }
  const QString& whyNot() const { return why_; }
  // WAYLAND_DISPLAY for its clients: the absolute path of its socket.
  const QString& display() const { return display_; }
  // What a client of this compositor needs in its environment.
  QStringList clientEnvironment() const;
  // Runs `swaymsg` with `args`; its output, or nothing when it fails.
  std::optional<QString> message(const QStringList& args) const;

 private:
  TempDir dir_;
  QString runtime_;
  QString display_;
  std::optional<ChildProcess> sway_;
  QString why_;
};

// xdg-desktop-portal in front of `sway` with one of two ScreenCast backends, each sharing
// HEADLESS-1 without asking: the wlroots one (xdg-desktop-portal-wlr, chooser_type=none), or
// framewell-test-screencast-backend, which stands in for it where it cannot start a stream (no
// GPU render node). Needs a PrivateBus made first.
class ScreenCastPortals {
 public:
  enum class Backend { Wlr, StandIn };
  ScreenCastPortals(const IsolatedEnvironment& env, const HeadlessSway& sway, Backend backend);
  ~ScreenCastPortals();
  bool ready() const { return why_.isEmpty(); }
  const QString& whyNot() const { return why_; }
  // The last lines both portals wrote, for a failure's message.
  QString log() const;

 private:
  std::optional<ChildProcess> backend_;
  std::optional<ChildProcess> portal_;
  QString why_;
};

// Whether a gst-launch-1.0 process has crashed: GStreamer's handler then keeps it running,
// spinning. Debian 12's pipewiresink crashes now and then as a consumer links (an assertion on
// an empty buffer, then SIGSEGV), more often under load; a test that needs its pictures skips
// then, saying so.
bool gstreamerCrashed(const ChildProcess& gstLaunch);
inline constexpr const char* kPipeWireSinkCrash =
    "GStreamer's pipewiresink crashed as it was linked (a fault of gstreamer1.0-pipewire 0.3.65)";

// Whether a name is owned on the session bus now (dbus-send).
bool busNameOwned(const QString& name);

// The pixel at (x, y) of a PNG picture, as 0xRRGGBB; nothing when the file cannot be read.
std::optional<unsigned> pngPixel(const QString& path, int x, int y);

}  // namespace fw::test
