/*
 * Words the cameras' states for the status bar and keeps them current on a clickable label. The
 * setters and the server's callback lead to update(), which reads the summary afresh, has
 * cameraStateText() make a full and a brief wording of it and hands both to the label. The label
 * picks what fits its width, again on each resize. The callback may come on the server's thread,
 * so it only queues an update for the line's own.
 */
#include "app/core/CameraStateLine.h"

#include "output/server/VirtCamServer.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QStatusBar>
#include <QToolButton>

namespace fw {

namespace {

// The free functions here have no tr() of their own, so the context is spelled out; translations
// are looked up under this exact name.
QString trLine(const char* text) { return QCoreApplication::translate("CameraStateLine", text); }

const QString kSeparator = QStringLiteral(" \u00B7 ");

QString kindName(CameraOutputKind kind) {
  switch (kind) {
    case CameraOutputKind::V4L2:
      return QStringLiteral("V4L2");
    case CameraOutputKind::PipeWire:
      return QStringLiteral("PipeWire");
    case CameraOutputKind::Raw:
      return trLine("Raw pictures");
  }
  return trLine("Camera");
}

QString stateWords(CameraState state, std::uint32_t readers, const std::string& message, bool brief) {
  switch (state) {
    case CameraState::Ready:
      return trLine("ready");
    case CameraState::InUse:
      // An unknown count and a count of zero both drop the number, so the line never reads "in use
      // by 0" nor prints the marker for unknown as if it were a count.
      if (brief || readers == kReadersUnknown || readers == 0) return trLine("in use");
      return trLine("in use by %1").arg(readers);
    case CameraState::Failed:
      if (brief) return trLine("not working");
      // The reported message goes before the general advice, which is used only when the message
      // is empty.
      if (!message.empty()) return QString::fromStdString(message);
      return trLine(
          "cannot open its device; load it with sudo modprobe v4l2loopback devices=1 video_nr=10 "
          "exclusive_caps=1 card_label=\"Framewell\"");
  }
  return {};
}

}  // namespace

CameraStateWords cameraStateText(bool cameraOn, const std::optional<CameraSummary>& cameras) {
  // No summary and a summary without cameras both end here, but read differently while the camera
  // is on: "waiting for a source" against "starting". Once a camera is registered, cameraOn no
  // longer matters.
  const bool anyCamera = cameras && !cameras->each.empty();
  if (!anyCamera) {
    QString text;
    if (!cameraOn)
      text = trLine("Camera: off");
    else if (!cameras)
      text = trLine("Camera: on, waiting for a source");
    else
      text = trLine("Camera: starting");
    return {text, text};
  }
  QStringList full;
  QStringList brief;
  for (const std::optional<CameraStatus>& camera : cameras->each) {
    if (!camera) {
      full << trLine("Camera: ready");
      brief << trLine("Camera: ready");
      continue;
    }
    // A camera's own state is used only while it lists no outputs; otherwise each output speaks
    // for itself.
    if (camera->outputs.empty()) {
      full << trLine("Camera: ") + stateWords(camera->state, camera->readers, camera->message, false);
      brief << trLine("Camera: ") + stateWords(camera->state, camera->readers, camera->message, true);
      continue;
    }
    for (const CameraOutputStatus& output : camera->outputs) {
      const QString kind = kindName(output.kind);
      // The PipeWire node carries the label, which every reader shows; the path says more.
      const bool named = !output.name.empty() && output.kind == CameraOutputKind::V4L2;
      const QString title = named ? kind + QLatin1Char(' ') + QString::fromStdString(output.name) : kind;
      // A V4L2 output named /dev/video10 with two readers gives "V4L2 /dev/video10: in use by 2"
      // here and "V4L2: in use" in the brief form.
      full << title + QStringLiteral(": ") + stateWords(output.state, output.readers, output.message, false);
      brief << kind + QStringLiteral(": ") + stateWords(output.state, output.readers, output.message, true);
    }
  }
  return {full.join(kSeparator), brief.join(kSeparator)};
}

// The line itself: the whole text when it fits, else the short form, else the short form cut
// with an ellipsis; never wider than the status bar gives it. A camera's words are never markup.
class StateLabel : public QLabel {
 public:
  explicit StateLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Ignored keeps the text's length out of the layout, so a long message cannot widen the window
    // and setText() in refit() cannot change the width it was fitted to.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
  }
  void setWords(const CameraStateWords& words, const QString& hint) {
    words_ = words;
    setToolTip(words.full + QLatin1Char('\n') + hint);
    refit();
  }
  const CameraStateWords& words() const { return words_; }
  std::function<void()> clicked;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    refit();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QLabel::mouseReleaseEvent(event);
    // A release outside the label does not count, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked)
      clicked();
  }

 private:
  // With a full text 300 pixels wide and a brief one of 120, a width of 320 shows the full text,
  // 200 the brief one whole and 80 the brief one with an ellipsis.
  void refit() {
    const int width = std::max(0, contentsRect().width());
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(words_.full) <= width)
      setText(words_.full);
    else
      setText(metrics.elidedText(words_.brief, Qt::ElideRight, width));
  }

  CameraStateWords words_;
};

CameraStateLine::CameraStateLine(QMainWindow& window, QObject* parent)
    : QObject(parent),
      label_(new StateLabel(window.statusBar())),
      setUp_(new QToolButton(window.statusBar())) {
  label_->setObjectName(QStringLiteral("cameraState"));
  // The flag is read at each click, so a change of deviceMissing_ needs no new connection.
  label_->clicked = [this] {
    if (deviceMissing_)
      emit setUpRequested();
    else
      emit settingsRequested();
  };
  setUp_->setObjectName(QStringLiteral("cameraSetUp"));
  setUp_->setText(trLine("Set Up Camera Device\u2026"));
  setUp_->setAutoRaise(true);
  // Matches the initial deviceMissing_; setDeviceMissing() returns early on an unchanged value and
  // would not correct a mismatch.
  setUp_->setVisible(false);
  connect(setUp_, &QToolButton::clicked, this, &CameraStateLine::setUpRequested);
  // Permanent, so that the tips of toolbar items never hide it.
  window.statusBar()->addPermanentWidget(label_, 1);
  window.statusBar()->addPermanentWidget(setUp_, 0);
  update();
}

CameraStateLine::~CameraStateLine() {
  // server_ must still exist here, or have been replaced through setServer() before it went.
  if (server_) server_->setCamerasChanged({});
}

void CameraStateLine::setServer(VirtCamServer* server) {
  server_ = server;
  if (server_) {
    // The server may call from its own thread; the line is read on the main thread.
    QPointer<CameraStateLine> self(this);
    // The summary is read when the queued update runs, not when the change was reported, so the
    // line shows the latest state.
    server_->setCamerasChanged([self] {
      if (self)
        QMetaObject::invokeMethod(
            self,
            [self] {
              if (self) self->update();
            },
            Qt::QueuedConnection);
    });
  }
  // Runs for null too, which clears the former server's cameras from the line.
  update();
}

void CameraStateLine::setCameraOn(bool on) {
  cameraOn_ = on;
  update();
}

void CameraStateLine::setDeviceMissing(bool missing) {
  if (deviceMissing_ == missing) return;
  deviceMissing_ = missing;
  setUp_->setVisible(missing);
  update();
}

QString CameraStateLine::text() const { return label_->words().full; }

QString CameraStateLine::shownText() const { return label_->text(); }

void CameraStateLine::update() {
  cameras_ = server_ ? std::optional<CameraSummary>(server_->cameraSummary()) : std::nullopt;
  label_->setWords(cameraStateText(cameraOn_, cameras_), deviceMissing_
                                                             ? trLine("Click to set up the camera device.")
                                                             : trLine("Click for the camera's settings."));
  // Emitted on each update, even when the summary is the same as before, so receivers must bear
  // repeats.
  emit camerasChanged();
}

}  // namespace fw
