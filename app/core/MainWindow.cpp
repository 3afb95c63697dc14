#include "app/core/MainWindow.h"

#include "app/toolbar/Toolbar.h"
#include "app/toolbar/ToolbarDelegate.h"
#include "platform/foundation/Preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace fw {

MainWindow::MainWindow() {
  setWindowTitle(QStringLiteral("Framewell"));
  availableServersMenu_ = new QComboBox(this);
  availableServersMenu_->setObjectName(QStringLiteral("availableServersMenu"));
  // The toolbar items take their sizes from the pop-up's.
  availableServersMenu_->resize(300, 26);
  availableServersMenu_->setPlaceholderText(QStringLiteral("No Source"));
  availableServersMenu_->setToolTip(QStringLiteral("Select a Syphon Server"));
  statusBox_ = new QLabel(QStringLiteral("--"), this);
  statusBox_->setObjectName(QStringLiteral("statusBox"));
  statusBox_->setAlignment(Qt::AlignCenter);
  statusBox_->setMinimumWidth(160);
  mirrorEnable_ = new QCheckBox(QStringLiteral("Mirror"), this);
  mirrorEnable_->setObjectName(QStringLiteral("mirrorEnable"));
  mirrorEnable_->setToolTip(QStringLiteral("Mirror Image at Output"));

  // Without this line only the log would tell that nothing the user changes lasts (and why the
  // help window opens at every start).
  Preferences::standard().setWriteFailureListener(
      [window = QPointer<MainWindow>(this)](const QString& reason) {
        if (window) window->showPreferencesNotice(reason);
      });

  aspectTimer_.setSingleShot(true);
  aspectTimer_.setInterval(150);
  connect(&aspectTimer_, &QTimer::timeout, this, &MainWindow::enforceAspectRatio);
}

// Members are destroyed before QMainWindow deletes its children, so a toolbar left to its parent
// would outlive toolbarDelegate_.
MainWindow::~MainWindow() {
  // The toolbar uses its delegate until it goes.
  delete toolbar_;
}

void MainWindow::showPreferencesNotice(const QString& reason) {
  if (preferencesNotice_) return;
  const QString folder = QFileInfo(Preferences::standard().filePath()).absolutePath();
  preferencesNotice_ = new QLabel(tr("Settings cannot be saved in %1; changes last until Framewell quits.")
                                      .arg(QDir::toNativeSeparators(folder)),
                                  this);
  preferencesNotice_->setObjectName(QStringLiteral("preferencesNotice"));
  preferencesNotice_->setToolTip(
      tr("Framewell cannot write %1: %2.")
          .arg(QDir::toNativeSeparators(Preferences::standard().filePath()), reason));
  // A long folder name is cut rather than widening the window.
  preferencesNotice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusBar()->addWidget(preferencesNotice_, 1);
  // Made after the window was shown, the bar shows only when told to.
  statusBar()->show();
}

void MainWindow::setContent(QWidget* content) {
  content_ = content;
  setCentralWidget(content);
}

void MainWindow::buildToolbar() {
  toolbarDelegate_ = std::make_unique<ToolbarDelegate>(availableServersMenu_, statusBox_, mirrorEnable_);
  toolbar_ = new Toolbar(*toolbarDelegate_, this);
  addToolBar(toolbar_);
}

void MainWindow::setInitialContentSize(QSize size) {
  if (!content_) return;
  // Brings the content's size up to date first; the space around it is measured from that. A 700 x
  // 600 window with 700 x 520 of content has 0 x 80 around it, so asking for 640 x 480 gives a
  // window of 640 x 560.
  if (layout() != nullptr) layout()->activate();
  const QSize around = this->size() - content_->size();
  resize(size + around);
}

void MainWindow::setContentMinSize(QSize size) {
  if (content_) content_->setMinimumSize(size);
}

void MainWindow::setContentAspectRatio(FrameSize ratio) { aspectRatio_ = ratio; }

// The y of a y-up rectangle is its lower edge. A Qt rectangle with y 100 and height 300 gets y
// -400, and toYDown() turns that back into 100.
sizing::Rect MainWindow::toYUp(const QRectF& r) {
  return {r.x(), -(r.y() + r.height()), r.width(), r.height()};
}

QRectF MainWindow::toYDown(const sizing::Rect& r) {
  return QRectF(r.x, -(r.y + r.height), r.width, r.height);
}

QRect MainWindow::pixelFrame(const sizing::Rect& frame) {
  const QRectF r = toYDown(frame);
  // Stops NaN, infinities and huge values before qRound(), whose result must fit an int. The
  // caller gets a null rectangle, which setFrame() ignores.
  const auto usable = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e6; };
  if (!usable(r.x()) || !usable(r.y()) || !usable(r.width()) || !usable(r.height())) return {};
  return QRect(qRound(r.x()), qRound(r.y()), qRound(r.width()), qRound(r.height()));
}

sizing::WindowState MainWindow::windowState() const {
  sizing::WindowState state;
  const QRect frame = frameGeometry();
  state.frame = toYUp(QRectF(frame));
  if (content_) {
    const QSize min = content_->minimumSize();
    state.contentMinSize = {static_cast<double>(min.width()), static_cast<double>(min.height())};
    state.contentSize = {static_cast<double>(content_->width()), static_cast<double>(content_->height())};
    // mapTo() counts from the window's client area; adding geometry().topLeft() gives screen
    // coordinates, the same as those of frameGeometry().
    const QRect inner(content_->mapTo(this, QPoint(0, 0)) + geometry().topLeft(), content_->size());
    // Distances from the content to the frame's edges; QRect's right()/bottom() are inclusive on
    // both, so the differences are exact.
    state.decorations.left = inner.left() - frame.left();
    state.decorations.top = inner.top() - frame.top();
    state.decorations.right = frame.right() - inner.right();
    state.decorations.bottom = frame.bottom() - inner.bottom();
  }
  if (const QScreen* s = screen()) state.visibleFrame = toYUp(QRectF(s->availableGeometry()));
  return state;
}

QRect MainWindow::placedFrame(const sizing::Rect& frame) const {
  QRect pixels = pixelFrame(frame);
  const QScreen* s = screen();
  if (pixels.isNull() || s == nullptr) return pixels;
  const QRect visible = s->availableGeometry();
  // Per axis: the whole extent inside [lo, hi] where it fits, else its start.
  const auto keep = [](int start, int length, int lo, int hi) {
    const int last = length <= hi - lo + 1 ? hi - length + 1 : hi;
    return std::clamp(start, lo, std::max(lo, last));
  };
  pixels.moveTo(keep(pixels.x(), pixels.width(), visible.left(), visible.right()),
                keep(pixels.y(), pixels.height(), visible.top(), visible.bottom()));
  return pixels;
}

void MainWindow::setFrame(const sizing::Rect& frame) {
  const QRect pixels = placedFrame(frame);
  if (pixels.isNull()) return;
  // The window manager's frame lies outside geometry(); the toolbar and menu bar inside it.
  const QRect outer = frameGeometry();
  const QRect inner = geometry();
  const int ml = inner.left() - outer.left();
  const int mt = inner.top() - outer.top();
  const int mr = outer.right() - inner.right();
  const int mb = outer.bottom() - inner.bottom();
  const int x = pixels.x();
  const int y = pixels.y();
  const int w = pixels.width();
  const int h = pixels.height();
  placing_ = true;
  setGeometry(x + ml, y + mt, std::max(1, w - ml - mr), std::max(1, h - mt - mb));
  placing_ = false;
  repaint();
}

// Each resize event restarts the timer, so the correction comes 150 ms after the last one.
void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Only the user's resizing is corrected, once it settles, so that the drag is not fought.
  if (!placing_ && isVisible() && aspectRatio_.width > 0 && aspectRatio_.height > 0) aspectTimer_.start();
}

void MainWindow::enforceAspectRatio() {
  if (!content_ || !(aspectRatio_.width > 0) || !(aspectRatio_.height > 0)) return;
  // A maximized or full-screen window belongs to the window manager; the view letterboxes.
  if (isMaximized() || isFullScreen()) return;
  // Height over width: 1920 x 1080 gives 0.5625, so content 800 wide should be 450 high.
  const double ratio = aspectRatio_.height / aspectRatio_.width;
  const int cw = content_->width();
  const int ch = content_->height();
  int newW = cw;
  int newH = qRound(cw * ratio);
  // Follow the width the user chose, unless the window would then reach below the screen's
  // visible area; then the height decides.
  if (const QScreen* s = screen()) {
    // bottom() is the last usable row, hence the + 1. With bottom 1079 and the content's top at
    // 700, the room is 380 rows; a height of 450 is cut to 380 and the width becomes 676.
    const int room = s->availableGeometry().bottom() - content_->mapToGlobal(QPoint(0, 0)).y() + 1;
    if (room > 0 && newH > room) {
      newH = room;
      newW = qRound(newH / ratio);
    }
  }
  // The minimum size comes last and so wins over the room on the screen. With a ratio of 0.5625
  // and a minimum of 400 x 300, a content of 400 x 225 is raised to 533 x 300.
  const QSize min = content_->minimumSize();
  if (newH < min.height()) {
    newH = min.height();
    newW = qRound(newH / ratio);
  }
  if (newW < min.width()) {
    newW = min.width();
    newH = qRound(newW * ratio);
  }
  // Rounding can leave the size a pixel off the exact ratio; resizing for that would only make the
  // window twitch.
  if (std::abs(newH - ch) <= 1 && std::abs(newW - cw) <= 1) return;
  placing_ = true;
  // Only the difference is added to the window's size, so the toolbar and menu bar keep their
  // space.
  resize(width() + (newW - cw), height() + (newH - ch));
  placing_ = false;
}

}  // namespace fw
