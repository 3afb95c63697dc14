#pragma once

#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QSize>
#include <QWidgetItem>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace fw {

// Lays toolbar items out in one row, left to right, the way a desktop toolbar does:
// - every item gets at least its minimum width; items then grow towards their maximum width,
//   from left to right; whatever width is left is shared by the flexible spaces (or left empty
//   at the right end);
// - an item with no sizes given takes its view's size hint;
// - when even the minimum widths do not fit, expendable spacers are left out first; when that is
//   not enough, the items from the first one that does not fit onwards are hidden, and the overflow button
//   appears at the right end so that the toolbar can offer them as menu entries.
// - under each item its caption (the item's label) when captions are shown, unless the item is a
//   button that shows that text itself; captions are owned by the layout.
// The layout owns its layout items, not the widgets; widgets become children of its parent.
class ToolbarLayout : public QLayout {
  Q_OBJECT
 public:
  struct Entry {
    QWidget* widget = nullptr;
    std::optional<QSize> minSize;
    std::optional<QSize> maxSize;
    bool flexible = false;
    QString caption;
    // A spacer with nothing to show: when the items do not all fit, it is left out before any
    // item goes to the overflow menu.
    bool expendable = false;
  };

  // Narrowest width of a flexible space.
  static constexpr int kFlexibleSpaceMinWidth = 8;

  explicit ToolbarLayout(QWidget* parent);
  ~ToolbarLayout() override;

  // Replaces all entries. The widgets must stay alive while they are entries; one that is
  // deleted drops out by itself.
  void setEntries(const std::vector<Entry>& entries);
  void clearEntries() { setEntries({}); }
  // The button shown when items overflow; a child of the parent, placed by the layout.
  void setOverflowButton(QWidget* button);

  void setCaptionsVisible(bool visible);
  // The caption shown under the entry at `index`, or null.
  QLabel* caption(int index) const;

  // Indices (into the entries) of the items hidden for lack of room, after the last layout.
  const std::vector<int>& overflowIndices() const { return overflow_; }
  int indexOf(const QWidget* widget) const override;

  // QLayout
  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

 signals:
  void overflowChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A caption label: a child of the parent widget that the layout deletes when the entry goes
  // (unless the parent has already deleted it).
  struct Caption {
    QPointer<QLabel> label;
    Caption() = default;
    explicit Caption(QLabel* l) : label(l) {}
    Caption(Caption&& other) noexcept : label(std::exchange(other.label, nullptr)) {}
    Caption& operator=(Caption&& other) noexcept {
      if (this != &other) {
        delete label.data();
        label = std::exchange(other.label, nullptr);
      }
      return *this;
    }
    ~Caption() { delete label.data(); }
  };
  struct Slot {
    Entry entry;
    std::unique_ptr<QLayoutItem> item;
    Caption caption;
  };
  void discardEntries();
  int minWidth(const Entry& e) const;
  int maxWidth(const Entry& e) const;
  int height(const Entry& e) const;
  int rowHeight() const;
  int captionHeight() const;

  std::vector<Slot> entries_;
  QPointer<QWidget> overflowButton_;
  std::vector<int> overflow_;
  bool captionsVisible_ = true;
};

}  // namespace fw
