#include "app/core/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QToolBar>

#include <cmath>

namespace fw {

MainWindow::MainWindow() {
  setWindowTitle(QStringLiteral("Framewell"));
  availableServersMenu_ = new QComboBox(this);
  availableServersMenu_->setObjectName(QStringLiteral("availableServersMenu"));
  availableServersMenu_->setMinimumWidth(300);
  availableServersMenu_->setToolTip(QStringLiteral("Select a Syphon Server"));
  statusBox_ = new QLabel(QStringLiteral("--"), this);
  statusBox_->setObjectName(QStringLiteral("statusBox"));
  statusBox_->setAlignment(Qt::AlignCenter);
  statusBox_->setMinimumWidth(160);
  mirrorEnable_ = new QCheckBox(QStringLiteral("Mirror"), this);
  mirrorEnable_->setObjectName(QStringLiteral("mirrorEnable"));
  mirrorEnable_->setToolTip(QStringLiteral("Mirror Image at Output"));

  QMenu* fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
  QAction* quit = fileMenu->addAction(QStringLiteral("&Quit"));
  quit->setShortcut(QKeySequence::Quit);
  connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
  windowMenu_ = menuBar()->addMenu(QStringLiteral("&Window"));
  QAction* minimize = windowMenu_->addAction(QStringLiteral("Mi&nimize"));
  minimize->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
  connect(minimize, &QAction::triggered, this, &QWidget::showMinimized);
  zoomAction_ = windowMenu_->addAction(QStringLiteral("&Zoom"));
  helpMenu_ = menuBar()->addMenu(QStringLiteral("&Help"));

  aspectTimer_.setSingleShot(true);
  aspectTimer_.setInterval(150);
  connect(&aspectTimer_, &QTimer::timeout, this, &MainWindow::enforceAspectRatio);
}

MainWindow::~MainWindow() = default;

void MainWindow::setContent(QWidget* content) {
  content_ = content;
  setCentralWidget(content);
  // Until the first frame sizes it, the content area is the video fallback size, 640 x 480.
  content->resize(640, 480);
  resize(640, 480 + menuBar()->sizeHint().height());
}

void MainWindow::buildToolbar() {
  QToolBar* toolbar = addToolBar(QStringLiteral("Toolbar"));
  toolbar->setObjectName(QStringLiteral("mainToolbar"));
  toolbar->setMovable(false);
  toolbar->addWidget(availableServersMenu_);
  auto spacer = [toolbar] {
    auto* w = new QWidget(toolbar);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(w);
  };
  spacer();
  toolbar->addWidget(statusBox_);
  spacer();
  toolbar->addWidget(mirrorEnable_);
  resize(width(), height() + toolbar->sizeHint().height());
}

void MainWindow::setContentMinSize(QSize size) {
  if (content_) content_->setMinimumSize(size);
}

void MainWindow::setContentAspectRatio(ImageSize ratio) { aspectRatio_ = ratio; }

sizing::Rect MainWindow::toYUp(const QRectF& r) {
  return {r.x(), -(r.y() + r.height()), r.width(), r.height()};
}

QRectF MainWindow::toYDown(const sizing::Rect& r) {
  return QRectF(r.x, -(r.y + r.height), r.width, r.height);
}

sizing::WindowState MainWindow::windowState() const {
  sizing::WindowState state;
  const QRect frame = frameGeometry();
  state.frame = toYUp(QRectF(frame));
  if (content_) {
    const QSize min = content_->minimumSize();
    state.contentMinSize = {static_cast<double>(min.width()), static_cast<double>(min.height())};
    state.contentSize = {static_cast<double>(content_->width()), static_cast<double>(content_->height())};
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

void MainWindow::setFrame(const sizing::Rect& frame) {
  const QRectF target = toYDown(frame);
  const auto usable = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e6; };
  if (!usable(target.x()) || !usable(target.y()) || !usable(target.width()) || !usable(target.height()))
    return;
  // The window manager's frame lies outside geometry(); the toolbar and menu bar inside it.
  const QRect outer = frameGeometry();
  const QRect inner = geometry();
  const int ml = inner.left() - outer.left();
  const int mt = inner.top() - outer.top();
  const int mr = outer.right() - inner.right();
  const int mb = outer.bottom() - inner.bottom();
  const int x = qRound(target.x());
  const int y = qRound(target.y());
  const int w = qRound(target.width());
  const int h = qRound(target.height());
  placing_ = true;
  setGeometry(x + ml, y + mt, std::max(1, w - ml - mr), std::max(1, h - mt - mb));
  placing_ = false;
  repaint();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Only the user's resizing is corrected, once it settles, so that the drag is not fought.
  if (!placing_ && isVisible() && aspectRatio_.width > 0 && aspectRatio_.height > 0) aspectTimer_.start();
}

void MainWindow::enforceAspectRatio() {
  if (!content_ || !(aspectRatio_.width > 0) || !(aspectRatio_.height > 0)) return;
  const double ratio = aspectRatio_.height / aspectRatio_.width;
  const int cw = content_->width();
  const int ch = content_->height();
  int newW = cw;
  int newH = qRound(cw * ratio);
  const QSize min = content_->minimumSize();
  if (newH < min.height()) {
    newH = min.height();
    newW = qRound(newH / ratio);
  }
  if (std::abs(newH - ch) <= 1 && std::abs(newW - cw) <= 1) return;
  placing_ = true;
  resize(width() + (newW - cw), height() + (newH - ch));
  placing_ = false;
}

}  // namespace fw
