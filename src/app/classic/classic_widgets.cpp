/*
 * Layout widgets that adapt to the room they get: a vertical scroller, a grid that changes its
 * column count with its width, and a section that folds away under its header. The grid recomputes
 * its columns on each resize and each added child, but rebuilds on a resize only when the count
 * changes.
 */
#include "app/classic/classic_widgets.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "app/classic/theme_manager.h"

namespace beaconry {

ScrollingArea::ScrollingArea(QWidget* parent) : QScrollArea(parent), inner_(new QWidget) {
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameShape(QFrame::NoFrame);
  ThemeManager::set_style(inner_, "TFrame");
  setWidget(inner_);
}

// Compares the minimum hint, not the actual height: a resizable inner widget is stretched to fill
// the viewport, so its height would not show whether the content fits.
bool ScrollingArea::content_taller() const {
  return inner_->minimumSizeHint().height() > viewport()->height();
}

// The event is accepted even when nothing scrolls, so an enclosing widget does not scroll instead.
void ScrollingArea::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (!content_taller())
    return;
  // A delta of 240 gives 2 steps and -60 gives 0. Turning the wheel up is positive, hence the
  // subtraction below.
  const int steps = event->angleDelta().y() / 120;  // fractions of a notch are dropped
  if (steps == 0)
    return;
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->value() - steps * bar->singleStep());
}

ReflowGrid::ReflowGrid(int min_column_width, QWidget* parent)
    : QWidget(parent), min_column_width_(min_column_width), grid_(new QGridLayout(this)) {
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(6);  // 3 pixels on every side of each child
  // The width follows the window; the columns follow the width.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// The rebuild is forced because a new child needs a cell even when the column count stays the
// same.
void ReflowGrid::add_widget(QWidget* child) {
  child->setParent(this);
  child->setSizePolicy(QSizePolicy::Expanding, child->sizePolicy().verticalPolicy());
  child->setMinimumWidth(0);
  children_.push_back(child);
  relayout(true);
}

// With a minimum of 150 and 5 children, a width of 500 gives 3 columns, 100 gives 1 and 2000 gives
// 5. A width of 1 or less falls back to the size hint, or to room for one row. The early return
// for no children also keeps the clamp's upper bound from dropping below its lower one.
int ReflowGrid::columns_for(int width) const {
  const int count = static_cast<int>(children_.size());
  if (count == 0)
    return 0;
  if (width <= 1)
    width = sizeHint().width() > 1 ? sizeHint().width() : min_column_width_ * count;
  return std::clamp(width / min_column_width_, 1, count);
}

void ReflowGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout(false);
}

void ReflowGrid::relayout(bool force) {
  const int columns = columns_for(width());
  if (!force && columns == columns_)
    return;
  columns_ = columns;
  for (QWidget* child : children_)
    grid_->removeWidget(child);
  // QGridLayout keeps its old column count, so going from 5 columns to 3 would leave two empty
  // columns still taking a share of the width.
  for (int column = 0; column < grid_->columnCount(); ++column)
    grid_->setColumnStretch(column, 0);
  // With 3 columns, child 4 lands in row 1, column 1. The check on columns prevents a division by
  // zero.
  for (std::size_t i = 0; i < children_.size() && columns > 0; ++i)
    grid_->addWidget(children_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
  for (int column = 0; column < columns; ++column)
    grid_->setColumnStretch(column, 1);
  updateGeometry();
}

CollapsibleSection::CollapsibleSection(const QString& title, bool open, QWidget* parent)
    : QWidget(parent),
      title_(title),
      header_(new QPushButton(this)),
      body_(new QWidget(this)),
      open_(open) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  ThemeManager::set_style(header_, "Link.TButton");
  header_->setCursor(Qt::PointingHandCursor);
  layout->addWidget(header_, 0, Qt::AlignLeft);
  ThemeManager::set_style(body_, "Card.TFrame");
  body_->setAttribute(Qt::WA_StyledBackground, true);
  layout->addWidget(body_);
  connect(header_, &QPushButton::clicked, this, [this] { set_open(!open_); });
  // Needs header_ and body_ in place, and gives the header its first text.
  set_open(open);
}

void CollapsibleSection::set_open(bool open) {
  open_ = open;
  header_->setText(QString::fromUtf8(open ? "\u25BC  " : "\u25B6  ") + title_);
  body_->setVisible(open);
}

}  // namespace beaconry
