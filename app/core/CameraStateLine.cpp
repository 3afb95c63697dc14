#include "app/core/CameraStateLine.h"

#include "output/server/VirtCamServer.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QResizeEvent>
#include <QStatusBar>

namespace fw {

// A label that shows as much of its text as fits, with an ellipsis, instead of widening the
// window: a camera's message can be long. The whole text is in the tooltip.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);  // a camera's words are never markup
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    refit();
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    refit();
  }

 private:
  void refit() {
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, contentsRect().width())));
  }

  QString full_;
};

// The state line's texts, in the "CameraStateLineText" context of the translations.
struct CameraStateLineText {
  Q_DECLARE_TR_FUNCTIONS(CameraStateLineText)
};

QString cameraStateText(const std::optional<CameraSummary>& cameras) {
  if (!cameras) return CameraStateLineText::tr("Camera: waiting for a source");
  if (cameras->cameras == 0) return CameraStateLineText::tr("Camera: not running");
  if (cameras->inUse > 0) return CameraStateLineText::tr("Camera: in use");
  if (cameras->ready + cameras->unreported > 0) return CameraStateLineText::tr("Camera: ready");
  // The camera's own words stay as it sent them.
  if (!cameras->failure.empty())
    return CameraStateLineText::tr("Camera: %1").arg(QString::fromStdString(cameras->failure));
  return CameraStateLineText::tr("Camera: cannot open its device; load it with %1")
      .arg(QStringLiteral(
          "sudo modprobe v4l2loopback devices=1 video_nr=10 exclusive_caps=1 card_label=\"Framewell\""));
}

CameraStateLine::CameraStateLine(QMainWindow& window, QObject* parent)
    : QObject(parent), label_(new ElidedLabel(window.statusBar())) {
  label_->setObjectName(QStringLiteral("cameraState"));
  // Permanent, so that the tips of toolbar items never hide it.
  window.statusBar()->addPermanentWidget(label_, 1);
  update();
}

CameraStateLine::~CameraStateLine() {
  if (server_) server_->setCamerasChanged({});
}

void CameraStateLine::setServer(VirtCamServer* server) {
  server_ = server;
  if (server_) server_->setCamerasChanged([this] { update(); });
  update();
}

QString CameraStateLine::text() const { return label_->fullText(); }

void CameraStateLine::update() {
  const std::optional<CameraSummary> cameras =
      server_ ? std::optional<CameraSummary>(server_->cameraSummary()) : std::nullopt;
  label_->setFullText(cameraStateText(cameras));
}

}  // namespace fw
