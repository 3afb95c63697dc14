/*
 * Runs one screen-cast session as a chain of asynchronous D-Bus calls, with step_ saying which
 * answer is awaited. start() reads the portal's properties; then CreateSession, SelectSources and
 * Start go out through callWithRequest() and come back in onResponse(), which picks the next step,
 * and openRemote() fetches the PipeWire descriptor at the end. finish() hands over the stream and
 * fail() a sentence; both take done_ out before calling it, so it runs at most once. The reply
 * handlers capture generation_, which start() and close() move on, so late replies are dropped.
 */
#include "sources/screencast/ScreenCastPortal.h"

#include "platform/foundation/Posix.h"
#include "sources/SourceSentences.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

namespace fw {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// Source types and cursor modes, as the interface numbers them.
constexpr std::uint32_t kMonitor = 1, kWindow = 2;
// Used both as the bit looked for in AvailableCursorModes and as the value sent in cursor_mode.
constexpr std::uint32_t kCursorEmbedded = 2;
// Persist until the user revokes it.
constexpr std::uint32_t kPersistUntilRevoked = 2;

// The token becomes the last element of an object path, where D-Bus allows only letters, digits
// and underscores; a prefix followed by decimal digits fits.
QString newToken() { return QStringLiteral("framewell%1").arg(QRandomGenerator::global()->generate()); }

// InvalidArgs is in the list because some D-Bus services answer GetAll that way when the object
// lacks the interface.
bool isMissingPortal(const QDBusError& error) {
  return error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::UnknownInterface ||
         error.type() == QDBusError::UnknownMethod || error.type() == QDBusError::UnknownObject ||
         error.type() == QDBusError::InvalidArgs;
}

QString sentence(const char* pattern, std::initializer_list<QString> args = {}) {
  std::vector<std::string> text;
  for (const QString& arg : args) text.push_back(arg.toStdString());
  return QString::fromStdString(fillSentence(pattern, text));
}

}  // namespace

QString screenCastUnavailableSentence() { return sentence(kScreenCastUnavailable); }

ScreenCastPortal::ScreenCastPortal(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

ScreenCastPortal::~ScreenCastPortal() { close(); }

void ScreenCastPortal::start(const ScreenCastRequest& request, Done done) {
  // Before the stream is delivered done_ is still set, so the earlier caller hears that it was
  // replaced. In Running it has been used up, and the old session is closed without a word to
  // anyone.
  if (step_ != Step::Idle) {
    if (done_) fail(sentence(kScreenCastReplaced));
    close();
  }
  done_ = std::move(done);
  request_ = request;
  stream_ = {};
  if (!bus_.isConnected()) {
    fail(sentence(kScreenCastNoBus));
    return;
  }
  // What the portal can do decides what to ask: the cursor drawn in, the choice kept.
  step_ = Step::Properties;
  const std::uint64_t generation = ++generation_;
  QDBusMessage get = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
  get << kScreenCast;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (generation != generation_ || step_ != Step::Properties) return;
    QDBusPendingReply<QVariantMap> reply = *w;
    if (reply.isError()) {
      fail(isMissingPortal(reply.error()) ? screenCastUnavailableSentence()
                                          : sentence(kScreenCastNoAnswer, {reply.error().message()}));
      return;
    }
    const QVariantMap properties = reply.value();
    // An object without the ScreenCast interface may answer with an empty map instead of an error.
    if (properties.isEmpty()) {
      fail(screenCastUnavailableSentence());
      return;
    }
    // A missing property reads as 0, which later leaves out the cursor mode, or the persist and
    // restore options.
    cursorModes_ = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
    version_ = properties.value(QStringLiteral("version")).toUInt();
    step_ = Step::CreateSession;
    // This token names the session; callWithRequest() adds a second one, handle_token, that names
    // the request.
    callWithRequest(QStringLiteral("CreateSession"), {},
                    {{QStringLiteral("session_handle_token"), newToken()}});
  });
}

void ScreenCastPortal::callWithRequest(const QString& method, QVariantList args, QVariantMap options) {
  // The request object's path is known before the call, so its Response cannot be missed:
  // /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER our unique name without the
  // ':' and with '_' for each '.'.
  const QString token = newToken();
  // For example, ":1.42" becomes "1.42" and then "1_42", giving a path that ends in
  // /request/1_42/TOKEN.
  QString sender = bus_.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  watchRequest(kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);
  options.insert(QStringLiteral("handle_token"), token);
  args << options;

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
  call.setArguments(args);
  // Read without moving it on: the steps of one start() share a number, and only close() or
  // another start() makes their replies stale.
  const std::uint64_t generation = generation_;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, generation, method](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            if (generation != generation_) return;
            QDBusPendingReply<QDBusObjectPath> reply = *w;
            // A good reply carries only the request's path. The step's result comes in
            // onResponse(), so nothing advances here.
            if (reply.isError()) {
              fail(isMissingPortal(reply.error())
                       ? screenCastUnavailableSentence()
                       : sentence(kScreenCastRefusedCall, {method, reply.error().message()}));
              return;
            }
            // Portals older than the predicted-path convention answer on a path of their own.
            if (reply.value().path() != requestPath_) watchRequest(reply.value().path());
          });
}

void ScreenCastPortal::watchRequest(const QString& path) {
  unwatchRequest();
  requestPath_ = path;
  bus_.connect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
               SLOT(onResponse(uint, QVariantMap)));
}

void ScreenCastPortal::unwatchRequest() {
  if (requestPath_.isEmpty()) return;
  bus_.disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
  requestPath_.clear();
}

void ScreenCastPortal::onResponse(uint code, const QVariantMap& results) {
  // The other steps await no request, so a Response that arrives then is dropped.
  if (step_ != Step::CreateSession && step_ != Step::SelectSources && step_ != Step::Start) return;
  // A request gives one Response. Its watch must go before the switch, since the next
  // callWithRequest() puts a new path in requestPath_.
  unwatchRequest();
  if (code == 1) {
    fail(sentence(kScreenCastCancelled));
    return;
  }
  if (code != 0) {
    fail(sentence(kScreenCastRefused));
    return;
  }
  switch (step_) {
    case Step::CreateSession: {
      sessionPath_ = results.value(QStringLiteral("session_handle")).toString();
      if (sessionPath_.isEmpty()) {
        fail(sentence(kScreenCastNoSession));
        return;
      }
      // Watched from here on, so a session that ends while the user is still choosing fails the
      // start instead of leaving it waiting.
      bus_.connect(kService, sessionPath_, kSession, QStringLiteral("Closed"), this,
                   SLOT(onSessionClosed(QVariantMap)));
      QVariantMap options;
      // With both monitors and windows wanted this is 1 | 2 = 3; with windows alone it is 2.
      std::uint32_t types = (request_.monitors ? kMonitor : 0) | (request_.windows ? kWindow : 0);
      options.insert(QStringLiteral("types"), QVariant::fromValue<uint>(types));
      // One stream is asked for, and the Start step uses only the first one it gets.
      options.insert(QStringLiteral("multiple"), false);
      // Modes of 7 contain the bit (7 & 2 = 2), so it is asked for; modes of 1 do not, and the
      // portal's default applies.
      if ((cursorModes_ & kCursorEmbedded) != 0)
        options.insert(QStringLiteral("cursor_mode"), QVariant::fromValue<uint>(kCursorEmbedded));
      // Restoring came with version 4 of the interface.
      if (version_ >= 4) {
        options.insert(QStringLiteral("persist_mode"), QVariant::fromValue<uint>(kPersistUntilRevoked));
        if (!request_.restoreToken.isEmpty())
          options.insert(QStringLiteral("restore_token"), request_.restoreToken);
      }
      // Set before the call, as onResponse() tells whose answer it has from step_ alone.
      step_ = Step::SelectSources;
      callWithRequest(QStringLiteral("SelectSources"), {QVariant::fromValue(QDBusObjectPath(sessionPath_))},
                      options);
      return;
    }
    case Step::SelectSources:
      step_ = Step::Start;
      callWithRequest(QStringLiteral("Start"),
                      {QVariant::fromValue(QDBusObjectPath(sessionPath_)), QString()}, {});
      return;
    case Step::Start: {
      stream_.restoreToken = results.value(QStringLiteral("restore_token")).toString();
      // QtDBus leaves this array of structures undecoded, so it is walked by hand. It must be
      // const: on a non-const QDBusArgument, beginStructure() picks the overload for writing.
      const QDBusArgument streams = results.value(QStringLiteral("streams")).value<QDBusArgument>();
      bool found = false;
      streams.beginArray();
      while (!streams.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        streams.beginStructure();
        streams >> node >> properties;
        streams.endStructure();
        // Further entries are still read and dropped, so that the loop reaches the end of the
        // array before endArray().
        if (found) continue;
        found = true;
        stream_.nodeId = node;
        const uint type = properties.value(QStringLiteral("source_type")).toUInt();
        // A missing source_type reads as 0 and gets the screen's name, like every value but
        // kWindow.
        stream_.name = QString::fromUtf8(type == kWindow ? kWindowName : kScreenName);
        const QDBusArgument size = properties.value(QStringLiteral("size")).value<QDBusArgument>();
        // The size is optional. Without this check a missing one would be read as a structure;
        // with it, width and height stay 0.
        if (size.currentType() == QDBusArgument::StructureType) {
          int w = 0, h = 0;
          size.beginStructure();
          size >> w >> h;
          size.endStructure();
          stream_.width = w;
          stream_.height = h;
        }
      }
      streams.endArray();
      if (!found) {
        fail(sentence(kScreenCastNothingShared));
        return;
      }
      openRemote();
      return;
    }
    default:
      return;
  }
}

// Unlike the three steps before it, this call has no request object: the descriptor comes in the
// method's own reply.
void ScreenCastPortal::openRemote() {
  step_ = Step::OpenRemote;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
  call << QVariant::fromValue(QDBusObjectPath(sessionPath_)) << QVariantMap();
  const std::uint64_t generation = generation_;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (generation != generation_) return;
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    if (reply.isError() || !reply.value().isValid()) {
      fail(sentence(kScreenCastNoPipeWire, {reply.error().message()}));
      return;
    }
    // The reply keeps its own descriptor; the stream gets a copy of its own.
    UniqueFd fd(posix::duplicateDescriptor(reply.value().fileDescriptor()));
    if (!fd) {
      fail(sentence(kScreenCastCannotKeepPipeWire, {QString::fromLocal8Bit(std::strerror(errno))}));
      return;
    }
    stream_.remote = std::move(fd);
    // Must come before finish(): the callback may call close(), and setting Running afterwards
    // would undo the Idle that close() leaves.
    step_ = Step::Running;
    finish(std::move(stream_));
  });
}

void ScreenCastPortal::onSessionClosed(const QVariantMap&) {
  const bool wasRunning = step_ == Step::Running;
  bus_.disconnect(kService, sessionPath_, kSession, QStringLiteral("Closed"), this,
                  SLOT(onSessionClosed(QVariantMap)));
  // Cleared before fail(), whose close() would otherwise send Close to a session that has already
  // ended.
  sessionPath_.clear();
  if (step_ != Step::Running) {
    fail(sentence(kScreenCastSessionEnded));
    return;
  }
  step_ = Step::Idle;
  if (wasRunning && closedHandler_) closedHandler_();
}

void ScreenCastPortal::close() {
  // Makes the replies still on their way stale, so none of them can carry on the chain after this.
  ++generation_;
  unwatchRequest();
  done_ = nullptr;
  if (!sessionPath_.isEmpty()) {
    // Disconnected before Close is sent, so that a session ended from this side never reaches the
    // closed handler.
    bus_.disconnect(kService, sessionPath_, kSession, QStringLiteral("Closed"), this,
                    SLOT(onSessionClosed(QVariantMap)));
    bus_.asyncCall(QDBusMessage::createMethodCall(kService, sessionPath_, kSession, QStringLiteral("Close")));
    sessionPath_.clear();
  }
  step_ = Step::Idle;
}

// Takes the callback out first because close() clears done_, and calls it last, when the session
// is gone and step_ is Idle.
void ScreenCastPortal::fail(const QString& sentence) {
  Done done = std::move(done_);
  close();
  if (done) done(Error{sentence.toStdString()});
}

void ScreenCastPortal::finish(Expected<ScreenCastStream> result) {
  Done done = std::move(done_);
  // A moved-from std::function may still hold something, and start() reads a set done_ as a
  // request under way.
  done_ = nullptr;
  if (done) done(std::move(result));
}

}  // namespace fw
