#pragma once

// The desktop's ScreenCast portal (org.freedesktop.portal.ScreenCast over the session bus): asks
// the user, through the desktop's own dialog, for a monitor or a window, and hands back the
// PipeWire stream of what was chosen.

#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

namespace fw {

struct ScreenCastRequest {
  bool monitors = true;
  bool windows = true;
  // From an earlier session: the portal may then share the same thing again without asking.
  QString restoreToken;
};

struct ScreenCastStream {
  std::uint32_t nodeId = 0;  // the node on `remote`
  UniqueFd remote;           // a PipeWire connection that exposes the shared stream
  QString name;              // "Screen" or "Window"
  int width = 0;             // the size the portal announces; 0 when it does not
  int height = 0;
  // For the next request (empty when the portal gives none): keep it to be offered the same
  // choice again.
  QString restoreToken;
};

// One screen-cast session at a time. Main thread only (QtDBus delivers the portal's answers on
// the loop of the thread the object lives in).
class ScreenCastPortal : public QObject {
  Q_OBJECT
 public:
  explicit ScreenCastPortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  // Closes the session if one is open.
  ~ScreenCastPortal() override;

  // Starts a session; `done` is called once, later, on this thread: with the stream, or with one
  // sentence saying why there is none (no portal, cancelled, refused). A request while another
  // is under way fails that one first.
  using Done = std::function<void(Expected<ScreenCastStream>)>;
  void start(const ScreenCastRequest& request, Done done);
  // Ends the session (the desktop stops sharing). `done` of a pending start is not called.
  void close();

  // Called when the desktop ends a session it had started (the user stopped sharing there).
  void setClosedHandler(std::function<void()> handler) { closedHandler_ = std::move(handler); }

 private slots:
  void onResponse(uint code, const QVariantMap& results);
  void onSessionClosed(const QVariantMap& details);

 private:
  enum class Step { Idle, Properties, CreateSession, SelectSources, Start, OpenRemote, Running };
  // Calls `method` of the ScreenCast interface with `args`, the last of them an options map that
  // gets a handle token; the answer comes as a Response on the request object.
  void callWithRequest(const QString& method, QVariantList args, QVariantMap options);
  void finish(Expected<ScreenCastStream> result);
  void fail(const QString& sentence);
  void watchRequest(const QString& path);
  void unwatchRequest();
  void openRemote();

  QDBusConnection bus_;
  Step step_ = Step::Idle;
  Done done_;
  ScreenCastRequest request_;
  std::uint32_t cursorModes_ = 0;
  std::uint32_t version_ = 0;
  QString requestPath_;
  QString sessionPath_;
  ScreenCastStream stream_;
  std::function<void()> closedHandler_;
  std::uint64_t generation_ = 0;  // tells the replies of an abandoned request from current ones
};

// The sentence for a portal that is not there or has no ScreenCast interface.
QString screenCastUnavailableSentence();

}  // namespace fw
