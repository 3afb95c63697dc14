#include "app/toolbar/ToolbarLayout.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace fw {

ToolbarLayout::ToolbarLayout(QWidget* parent) : QLayout(parent) {
  setContentsMargins(6, 3, 6, 3);
  setSpacing(8);
}

ToolbarLayout::~ToolbarLayout() { discardEntries(); }

void ToolbarLayout::discardEntries() {
  // Deleting a caption tells the parent's layout (this one) that a child went, and the layout
  // then looks through its entries: take them out before they go.
  std::vector<Slot> old;
  old.swap(entries_);
  old.clear();
}

void ToolbarLayout::setEntries(const std::vector<Entry>& entries) {
  discardEntries();
  for (const Entry& e : entries) {
    if (e.widget == nullptr) continue;
    addChildWidget(e.widget);
    auto item = std::make_unique<QWidgetItem>(e.widget);
    Caption caption;
    // A button that already shows the label as its own text needs no caption.
    const auto* button = qobject_cast<const QAbstractButton*>(e.widget);
    const bool ownText = button && QString(button->text()).remove(QLatin1Char('&')) == e.caption;
    if (!e.caption.isEmpty() && !ownText && parentWidget() != nullptr) {
      auto* label = new QLabel(e.caption, parentWidget());
      label->setObjectName(QStringLiteral("toolbarItemCaption"));
      label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
      QFont small = label->font();
      small.setPointSizeF(small.pointSizeF() * 0.85);
      label->setFont(small);
      label->hide();
      // As on other desktops, clicking the label of a switch works the switch.
      if (qobject_cast<QAbstractButton*>(e.widget)) label->installEventFilter(this);
      caption = Caption(label);
    }
    entries_.push_back(Slot{e, std::move(item), std::move(caption)});
  }
  overflow_.clear();
  invalidate();
}

void ToolbarLayout::setCaptionsVisible(bool visible) {
  captionsVisible_ = visible;
  invalidate();
}

QLabel* ToolbarLayout::caption(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return entries_[index].caption.label;
}

void ToolbarLayout::setOverflowButton(QWidget* button) {
  overflowButton_ = button;
  if (button) {
    addChildWidget(button);
    button->hide();
  }
  invalidate();
}

bool ToolbarLayout::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    for (const Slot& s : entries_) {
      if (s.caption.label != watched) continue;
      if (auto* button = qobject_cast<QAbstractButton*>(s.entry.widget); button && button->isEnabled()) {
        button->click();
        return true;
      }
    }
  }
  return QLayout::eventFilter(watched, event);
}

int ToolbarLayout::indexOf(const QWidget* widget) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].entry.widget == widget) return static_cast<int>(i);
  }
  return -1;
}

void ToolbarLayout::addItem(QLayoutItem* item) {
  Entry e;
  e.widget = item->widget();
  entries_.push_back(Slot{e, std::unique_ptr<QLayoutItem>(item), Caption()});
  invalidate();
}

int ToolbarLayout::count() const { return static_cast<int>(entries_.size()); }

QLayoutItem* ToolbarLayout::itemAt(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return entries_[index].item.get();
}

QLayoutItem* ToolbarLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = entries_[index].item.release();
  Caption doomed = std::move(entries_[index].caption);  // deleted once the entry is gone
  entries_.erase(entries_.begin() + index);
  overflow_.clear();
  invalidate();
  return item;
}

int ToolbarLayout::minWidth(const Entry& e) const {
  if (e.flexible) return kFlexibleSpaceMinWidth;
  int w = 0;
  if (e.minSize) {
    w = e.minSize->width();
  } else if (e.maxSize) {
    w = e.maxSize->width();
  } else {
    w = e.widget->sizeHint().expandedTo(e.widget->minimumSizeHint()).width();
  }
  // A widget never takes less than its own minimum, whatever the item says; planning with less
  // would make it overlap its neighbour.
  return std::max({0, w, e.widget->minimumWidth()});
}

int ToolbarLayout::maxWidth(const Entry& e) const {
  if (e.flexible) return QWIDGETSIZE_MAX;
  const int most = e.maxSize ? std::min(e.maxSize->width(), e.widget->maximumWidth()) : 0;
  return std::max(minWidth(e), most);
}

int ToolbarLayout::height(const Entry& e) const {
  if (e.flexible) return 0;
  if (e.maxSize) return std::max(0, e.maxSize->height());
  if (e.minSize) return std::max(0, e.minSize->height());
  return e.widget->sizeHint().height();
}

int ToolbarLayout::rowHeight() const {
  int h = overflowButton_ ? overflowButton_->sizeHint().height() : 0;
  for (const Slot& s : entries_) h = std::max(h, height(s.entry));
  return h;
}

int ToolbarLayout::captionHeight() const {
  if (!captionsVisible_) return 0;
  int h = 0;
  for (const Slot& s : entries_) {
    if (s.caption.label) h = std::max(h, s.caption.label->sizeHint().height());
  }
  return h;
}

QSize ToolbarLayout::sizeHint() const {
  const QMargins m = contentsMargins();
  int w = 0;
  for (const Slot& s : entries_) {
    const int mw = maxWidth(s.entry);
    w += s.entry.flexible ? minWidth(s.entry) : mw;
  }
  if (!entries_.empty()) w += spacing() * (count() - 1);
  return QSize(w + m.left() + m.right(), rowHeight() + captionHeight() + m.top() + m.bottom());
}

QSize ToolbarLayout::minimumSize() const {
  // The toolbar never holds the window wide: what does not fit goes to the overflow menu.
  const QMargins m = contentsMargins();
  const int button = overflowButton_ ? overflowButton_->sizeHint().width() : 0;
  return QSize(button + m.left() + m.right(), rowHeight() + captionHeight() + m.top() + m.bottom());
}

void ToolbarLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const int captions = captionHeight();
  const QRect full = rect.marginsRemoved(contentsMargins());
  // Items share the row above the captions.
  const QRect area = full.adjusted(0, 0, 0, -captions);
  const int n = count();
  const int gap = spacing();

  std::vector<int> mins(n), maxs(n);
  for (int i = 0; i < n; ++i) {
    mins[i] = minWidth(entries_[i].entry);
    maxs[i] = maxWidth(entries_[i].entry);
  }
  // Left-out spacers take neither width nor a gap.
  std::vector<bool> left(n, false);
  const auto gapBefore = [&](int k) {
    if (left[k]) return 0;
    for (int i = 0; i < k; ++i)
      if (!left[i]) return gap;
    return 0;
  };
  // How many items fit from the left at their minimum widths, with `reserve` kept free.
  const auto fitting = [&](int reserve) {
    int used = 0;
    int k = 0;
    for (; k < n; ++k) {
      const int next = used + gapBefore(k) + mins[k];
      if (next + reserve > area.width()) break;
      used = next;
    }
    return k;
  };
  int placed = fitting(0);
  const auto onlySpacesFrom = [&](int from) {
    for (int i = from; i < n; ++i) {
      if (!entries_[i].entry.flexible) return false;
    }
    return true;
  };
  if (!onlySpacesFrom(placed)) {
    for (int i = 0; i < n; ++i) {
      if (!entries_[i].entry.expendable) continue;
      left[i] = true;
      mins[i] = maxs[i] = 0;
    }
    placed = fitting(0);
  }
  const bool overflowing = !onlySpacesFrom(placed);
  const int buttonWidth = overflowButton_ ? overflowButton_->sizeHint().width() : 0;
  if (overflowing) placed = fitting(buttonWidth + gap);

  std::vector<int> widths(mins.begin(), mins.begin() + placed);
  int used = 0;
  for (int i = 0; i < placed; ++i) used += widths[i] + gapBefore(i);
  int extra = std::max(0, area.width() - used - (overflowing ? buttonWidth + gap : 0));

  // Items grow towards their maximum, the leftmost first (the source pop-up before the spacer
  // beside the check box); flexible spaces share the rest.
  for (int i = 0; i < placed && extra > 0; ++i) {
    if (entries_[i].entry.flexible) continue;
    const int add = std::min(maxs[i] - widths[i], extra);
    widths[i] += add;
    extra -= add;
  }
  std::vector<int> spaces;
  for (int i = 0; i < placed; ++i) {
    if (entries_[i].entry.flexible) spaces.push_back(i);
  }
  for (size_t j = 0; j < spaces.size() && extra > 0; ++j) {
    const int share = extra / static_cast<int>(spaces.size() - j);
    widths[spaces[j]] += share;
    extra -= share;
  }

  int x = area.x();
  for (int i = 0; i < n; ++i) {
    QWidget* w = entries_[i].entry.widget;
    QLabel* caption = entries_[i].caption.label;
    const bool showCaption = i < placed && captions > 0 && caption != nullptr;
    if (caption && !showCaption && !caption->isHidden()) caption->hide();
    if (i >= placed || left[i]) {
      if (!w->isHidden()) w->hide();
      continue;
    }
    if (showCaption) {
      // A caption wider than its item spills evenly over both sides, as on other desktops.
      const int cw = std::max(widths[i], caption->sizeHint().width());
      caption->setGeometry(x + (widths[i] - cw) / 2, area.bottom() + 1, cw, captions);
      if (caption->isHidden()) caption->show();
    }
    const int h = std::min(area.height(), std::max(height(entries_[i].entry), 0));
    const int y = area.y() + (area.height() - h) / 2;
    QRect frame(x, y, widths[i], entries_[i].entry.flexible ? area.height() : h);
    // A check box without text of its own sits centred over its caption, not at the left end.
    if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->text().isEmpty()) {
      const int bw = std::min(frame.width(), button->sizeHint().width());
      frame = QRect(x + (widths[i] - bw) / 2, y, bw, frame.height());
    }
    w->setGeometry(frame);
    if (w->isHidden()) w->show();
    x += widths[i] + gap;
  }
  if (overflowButton_) {
    if (overflowing) {
      const QSize b = overflowButton_->sizeHint();
      overflowButton_->setGeometry(area.right() - b.width() + 1, area.y() + (area.height() - b.height()) / 2,
                                   b.width(), std::min(b.height(), area.height()));
      if (overflowButton_->isHidden()) overflowButton_->show();
    } else if (!overflowButton_->isHidden()) {
      overflowButton_->hide();
    }
  }

  std::vector<int> hidden;
  for (int i = placed; i < n; ++i) {
    if (!entries_[i].entry.flexible && !left[i]) hidden.push_back(i);
  }
  if (hidden != overflow_) {
    overflow_ = std::move(hidden);
    emit overflowChanged();
  }
}

}  // namespace fw
