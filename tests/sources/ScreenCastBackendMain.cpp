// framewell-test-screencast-backend: a ScreenCast backend for xdg-desktop-portal where the
// desktop's own cannot run. xdg-desktop-portal-wlr 0.7 starts no stream without a DMA-BUF
// capable renderer, which a machine without a GPU render node lacks; this backend stands in for
// it behind the real portal: it shares the screen of the compositor named by WAYLAND_DISPLAY,
// as grim captures it, as a PipeWire Video/Source node of BGRx pictures at 30 frames/s, and
// answers the portal's calls without asking anyone (as chooser_type=none does).
//
// Usage: framewell-test-screencast-backend BUS_NAME. Runs until killed.

#include "sources/pipewire/PipeWireLoop.h"
#include "tests/support/VideoSourceNode.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <cstdio>
#include <cstring>

struct PortalStream {
  uint node = 0;
  QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalStream)
Q_DECLARE_METATYPE(QList<PortalStream>)

// What the portal keeps for a persistent choice and hands back on the next request: vendor,
// version, and the backend's own value (here the output's name).
struct RestoreData {
  QString vendor;
  uint version = 0;
  QDBusVariant data;
};
Q_DECLARE_METATYPE(RestoreData)

QDBusArgument& operator<<(QDBusArgument& arg, const RestoreData& r) {
  arg.beginStructure();
  arg << r.vendor << r.version << r.data;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, RestoreData& r) {
  arg.beginStructure();
  arg >> r.vendor >> r.version >> r.data;
  arg.endStructure();
  return arg;
}

struct PortalSize {
  int width = 0;
  int height = 0;
};
Q_DECLARE_METATYPE(PortalSize)

QDBusArgument& operator<<(QDBusArgument& arg, const PortalStream& s) {
  arg.beginStructure();
  arg << s.node << s.properties;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalStream& s) {
  arg.beginStructure();
  arg >> s.node >> s.properties;
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const PortalSize& s) {
  arg.beginStructure();
  arg << s.width << s.height;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalSize& s) {
  arg.beginStructure();
  arg >> s.width >> s.height;
  arg.endStructure();
  return arg;
}

namespace {

// The screen as a PipeWire node: one picture, sent again every frame.
class ScreenNode {
 public:
  explicit ScreenNode(QImage picture) : picture_(std::move(picture)), loop_("screencast-backend") {}
  ~ScreenNode() {
    loop_.stopThread();
    if (stream_ != nullptr) pw_stream_destroy(stream_);
  }

  // The node's id once it is on the graph, or 0.
  uint start() {
    if (!loop_.connect()) return 0;
    loop_.lock();
    stream_ = pw_stream_new(loop_.core(), "framewell-test-screen",
                            pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Screen",
                                              PW_KEY_NODE_DESCRIPTION, "Screen", nullptr));
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.process = [](void* self) { static_cast<ScreenNode*>(self)->fill(); };
      e.param_changed = [](void* self, uint32_t id, const spa_pod* param) {
        if (id == SPA_PARAM_Format && param != nullptr) static_cast<ScreenNode*>(self)->announceBuffers();
      };
      return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);
    fw::test::connectVideoSource(stream_, picture_.width(), picture_.height(), 30);
    loop_.unlock();
    for (int i = 0; i < 500; ++i) {
      loop_.lock();
      const uint id = pw_stream_get_node_id(stream_);
      loop_.unlock();
      if (id != SPA_ID_INVALID) return id;
      QThread::msleep(10);
    }
    return 0;
  }

  // Main thread: one picture per frame interval.
  void tick() {
    loop_.lock();
    if (stream_ != nullptr) pw_stream_trigger_process(stream_);
    loop_.unlock();
  }

 private:
  // Buffers of whole pictures, in shared memory.
  void announceBuffers() { fw::test::requestPictureBuffers(stream_, picture_.width(), picture_.height()); }

  void fill() {
    fw::test::queuePicture(stream_, picture_.width(), picture_.height(), [this](std::uint8_t* data) {
      const std::size_t stride = static_cast<std::size_t>(picture_.width()) * 4;
      for (int y = 0; y < picture_.height(); ++y)
        std::memcpy(data + y * stride, picture_.constScanLine(y), stride);
    });
  }

  QImage picture_;  // Format_RGB32: B, G, R, x in memory on this machine
  fw::PipeWireLoop loop_;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
};

class Session : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.Session")
 public slots:
  void Close() { deleteLater(); }
};

class ScreenCast : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.ScreenCast")
  Q_PROPERTY(uint AvailableSourceTypes READ sourceTypes)
  Q_PROPERTY(uint AvailableCursorModes READ cursorModes)
  Q_PROPERTY(uint version READ version)
 public:
  uint sourceTypes() const { return 1; }
  uint cursorModes() const { return 1 | 2; }
  uint version() const { return 4; }

 public slots:
  uint CreateSession(const QDBusObjectPath&, const QDBusObjectPath& session, const QString&,
                     const QVariantMap&, QVariantMap& results) {
    QDBusConnection::sessionBus().registerObject(session.path(), new Session,
                                                 QDBusConnection::ExportAllSlots);
    results.insert("session_id", session.path());
    return 0;
  }
  uint SelectSources(const QDBusObjectPath&, const QDBusObjectPath&, const QString&,
                     const QVariantMap& options, QVariantMap&) {
    QString restored;
    if (options.contains("restore_data")) {
      const RestoreData data = qdbus_cast<RestoreData>(options.value("restore_data"));
      restored = data.vendor + " " + data.data.variant().toString();
    }
    std::fprintf(stderr, "backend: select sources, restore data \"%s\"\n", qPrintable(restored));
    return 0;
  }
  uint Start(const QDBusObjectPath&, const QDBusObjectPath&, const QString&, const QString&,
             const QVariantMap&, QVariantMap& results) {
    // What the compositor shows now, as grim captures it.
    QProcess grim;
    grim.start("grim", {"-t", "ppm", "-"});
    if (!grim.waitForFinished(20000) || grim.exitCode() != 0) {
      std::fprintf(stderr, "backend: grim failed: %s\n", grim.readAllStandardError().constData());
      return 2;
    }
    const QImage screen =
        QImage::fromData(grim.readAllStandardOutput(), "PPM").convertToFormat(QImage::Format_RGB32);
    node_ = std::make_unique<ScreenNode>(screen);
    const uint id = node_->start();
    if (id == 0) return 2;
    connect(&timer_, &QTimer::timeout, this, [this] { node_->tick(); });
    timer_.start(33);
    PortalStream stream{
        id,
        {{"source_type", 1u}, {"size", QVariant::fromValue(PortalSize{screen.width(), screen.height()})}}};
    results.insert("streams", QVariant::fromValue(QList<PortalStream>{stream}));
    results.insert("restore_data", QVariant::fromValue(RestoreData{
                                       "framewell-test", 1, QDBusVariant(QStringLiteral("HEADLESS-1"))}));
    results.insert("persist_mode", 2u);
    std::fprintf(stderr, "backend: sharing %dx%d as node %u\n", screen.width(), screen.height(), id);
    return 0;
  }

 private:
  std::unique_ptr<ScreenNode> node_;
  QTimer timer_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: framewell-test-screencast-backend BUS_NAME\n");
    return 2;
  }
  qDBusRegisterMetaType<PortalStream>();
  qDBusRegisterMetaType<QList<PortalStream>>();
  qDBusRegisterMetaType<PortalSize>();
  qDBusRegisterMetaType<RestoreData>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  ScreenCast screenCast;
  if (!bus.registerObject("/org/freedesktop/portal/desktop", &screenCast,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
      !bus.registerService(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "backend: cannot take %s on the session bus\n", argv[1]);
    return 1;
  }
  return app.exec();
}

#include "ScreenCastBackendMain.moc"
