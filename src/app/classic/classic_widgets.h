#pragma once
// Layout pieces of the classic dashboard: a scrolling area whose content
// fills it, a grid that re-flows its children by width, and a collapsible
// section.
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <vector>

class QGridLayout;
class QVBoxLayout;

namespace beaconry {

// The content is stretched to the view's width and to at least its height;
// the scrollbar shows only while the content is taller than the view. The
// wheel scrolls one step per notch of 120, and only then.
class ScrollingArea : public QScrollArea {
  Q_OBJECT
 public:
  explicit ScrollingArea(QWidget* parent = nullptr);
  QWidget* inner() const { return inner_; }
  bool content_taller() const;

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  QWidget* inner_;
};

// Columns: the width divided by the minimum column width, at least 1 and at
// most the number of children. Children are re-placed only when that changes.
class ReflowGrid : public QWidget {
  Q_OBJECT
 public:
  explicit ReflowGrid(int min_column_width = 158, QWidget* parent = nullptr);
  void add_widget(QWidget* child);
  int columns() const { return columns_; }
  const std::vector<QWidget*>& children_in_order() const { return children_; }
  // The column count for `width` (exposed for the layout rule's tests).
  int columns_for(int width) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout(bool force);

  int min_column_width_;
  int columns_ = 0;
  QGridLayout* grid_;
  std::vector<QWidget*> children_;
};

// A link-style header ("▼  Title" open, "▶  Title" closed) over a card body.
class CollapsibleSection : public QWidget {
  Q_OBJECT
 public:
  CollapsibleSection(const QString& title, bool open, QWidget* parent = nullptr);
  QWidget* body() const { return body_; }
  QPushButton* header() const { return header_; }
  bool is_open() const { return open_; }
  void set_open(bool open);

 private:
  QString title_;
  QPushButton* header_;
  QWidget* body_;
  bool open_;
};

}  // namespace beaconry
