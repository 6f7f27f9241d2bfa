#include "ListScrollBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "CorvelleResources.h"

namespace {

// Strictly inside: a point on an edge is outside.
bool Inside(QPoint p, int left, int top, int right, int bottom) {
    return p.x() > left && p.x() < right && p.y() > top && p.y() < bottom;
}

}  // namespace

ListScrollBar::ListScrollBar(QWidget* parent) : QWidget(parent) {}

bool ListScrollBar::Create(const QString& prefix) {
    const std::pair<Part, const char*> order[] = {
        {Part::BottomPressed, "BA"}, {Part::Bottom, "BI"}, {Part::TopPressed, "TA"}, {Part::Top, "TI"},
        {Part::ThumbHeld, "DA"},     {Part::Thumb, "DI"},  {Part::Track, "BK"},
    };
    bool all = true;
    for (const auto& [part, suffix] : order) {
        QPixmap bitmap = ResourceBitmap(prefix + QLatin1String(suffix), devicePixelRatioF());
        if (bitmap.isNull()) {
            all = false;
            break;
        }
        bitmaps_[static_cast<size_t>(part)] = bitmap;
    }
    if (!created_) {
        created_ = true;
        resize(19, height());
        show();
    }
    UpdateGeometry();
    update();
    return all;
}

int ListScrollBar::Height(Part part) const {
    const QPixmap& bitmap = Bitmap(part);
    return bitmap.isNull() ? 0 : qRound(bitmap.deviceIndependentSize().height());
}

int ListScrollBar::Travel() const { return bottomArrowTop_ - topArrowHeight_ - Height(Part::Thumb); }

QSize ListScrollBar::sizeHint() const { return QSize(19, 197); }

void ListScrollBar::UpdateGeometry() {
    topArrowHeight_ = Height(Part::Top);
    bottomArrowTop_ = height() - Height(Part::Bottom);
}

void ListScrollBar::resizeEvent(QResizeEvent* event) {
    UpdateGeometry();
    QWidget::resizeEvent(event);
}

void ListScrollBar::SetThumbPercent(float percent) {
    // In double, with a hair of slack, so that 100 % lands on the last pixel of travel
    // rather than one short of it.
    const double exact = static_cast<double>(Travel()) * percent / 100.0;
    thumbOffset_ = static_cast<int>(std::floor(exact + 1e-3));
    if (thumbOffset_ < 0) thumbOffset_ = 0;
    update();
}

void ListScrollBar::paintEvent(QPaintEvent*) {
    UpdateGeometry();
    QPainter painter(this);
    const QPixmap& top = Bitmap(TopFace());
    if (!top.isNull()) painter.drawPixmap(0, 0, top);
    const QPixmap& bottom = Bitmap(BottomFace());
    if (!bottom.isNull()) {
        // The pressed bottom arrow shows one pixel lower.
        const int y = height() - Height(BottomFace()) + (pressed_ == Held::Bottom ? 1 : 0);
        painter.drawPixmap(0, y, bottom);
    }
    const QPixmap& track = Bitmap(Part::Track);
    const int step = Height(Part::Track);
    if (!track.isNull() && step > 0)
        for (int y = topArrowHeight_; y < bottomArrowTop_; y += step) painter.drawPixmap(0, y, track);
    const QPixmap& thumb = Bitmap(ThumbFace());
    if (!thumb.isNull()) painter.drawPixmap(0, ThumbTop(), thumb);
}

void ListScrollBar::SetList(QWidget* list) {
    disconnect(this, &ListScrollBar::scrollCommand, nullptr, nullptr);
    list_ = list;
}

void ListScrollBar::Press(QPoint at) {
    const int width =
        Bitmap(Part::Top).isNull() ? 0 : qRound(Bitmap(Part::Top).deviceIndependentSize().width());
    const int thumbTop = ThumbTop();
    const int thumbBottom = thumbTop + Height(Part::Thumb);
    if (Inside(at, 0, 0, width, Height(Part::Top))) {
        pressed_ = Held::Top;
        captured_ = true;
        repaint();
        emit scrollCommand(0, ScrollLineUp);
    } else if (Inside(at, 0, height() - Height(Part::Bottom), width, height())) {
        pressed_ = Held::Bottom;
        captured_ = true;
        repaint();
        emit scrollCommand(0, ScrollLineDown);
    } else if (Inside(at, 0, thumbTop, width, thumbBottom)) {
        captured_ = true;
        grabOffset_ = at.y() - thumbTop;
        dragging_ = true;
        repaint();
    } else if (at.y() < thumbTop) {
        emit scrollCommand(0, ScrollPageUp);
    } else if (at.y() > thumbBottom) {
        emit scrollCommand(0, ScrollPageDown);
    }
}

void ListScrollBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Press(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void ListScrollBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Press(event->position().toPoint());
    QWidget::mouseDoubleClickEvent(event);
}

void ListScrollBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    captured_ = false;
    dragging_ = false;
    pressed_ = Held::None;
    if (noScroll_) SetThumbPercent(0);
    update();
}

void ListScrollBar::mouseMoveEvent(QMouseEvent* event) {
    if (!captured_) return QWidget::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    if (dragging_) {
        // The point where the thumb was grabbed stays under the pointer.
        const int lowest = bottomArrowTop_ - Height(Part::ThumbHeld);
        const int wanted =
            std::clamp(at.y() - grabOffset_, topArrowHeight_, std::max(topArrowHeight_, lowest));
        thumbOffset_ = wanted - topArrowHeight_;
        const int travel = Travel();
        if (travel > 0) emit scrollCommand(thumbOffset_ * 100 / travel, ScrollGoTo);
        update();
    } else if (!rect().contains(at)) {
        // The arrow springs back once the pointer leaves the bar.
        captured_ = false;
        dragging_ = false;
        pressed_ = Held::None;
        update();
    }
}
