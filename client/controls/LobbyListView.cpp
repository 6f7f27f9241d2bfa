#include "LobbyListView.h"

#include <QApplication>
#include <QBitmap>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include "CorvelleResources.h"
#include "SkinPalette.h"

namespace {

constexpr int kImageSize = 9;

// Paints one row: the state image (when the list shows them) and the text, elided.
class LobbyRowDelegate : public QStyledItemDelegate {
public:
    explicit LobbyRowDelegate(LobbyListView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(option.rect,
                          selected ? QColor(0x34, 0x4a, 0x2a) : LobbyListView::BackgroundColour());
        QRect text = option.rect.adjusted(3, 0, -2, 0);
        if (view_->StateImagesShown()) {
            const QVariant image = index.data(Qt::UserRole);
            const QPixmap pixmap = image.isValid() ? view_->StateImage(image.toInt()) : QPixmap();
            const QRect slot(text.left(), option.rect.top() + (option.rect.height() - kImageSize) / 2,
                             kImageSize, kImageSize);
            if (!pixmap.isNull()) painter->drawPixmap(slot.topLeft(), pixmap);
            text.setLeft(slot.right() + 5);
        }
        painter->setFont(option.font);
        const QString row = index.data(Qt::DisplayRole).toString();
        painter->setPen(view_->RowDimmed(row) ? SkinDimmedTextColour()
                        : selected            ? QColor(0xa4, 0xe0, 0x62)
                                              : LobbyListView::TextColour());
        const QString shown = option.fontMetrics.elidedText(row, Qt::ElideRight, text.width());
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(view_->viewport()->width(), std::max(option.fontMetrics.height() + 3, kImageSize + 4));
    }

private:
    LobbyListView* view_;
};

}  // namespace

LobbyListView::LobbyListView(QWidget* parent) : QListView(parent) {
    QPixmap strip = ResourceBitmap("326", devicePixelRatioF());
    if (!strip.isNull()) {
        // Black is the strip's transparent colour.
        strip.setMask(strip.createMaskFromColor(Qt::black));
        const qreal ratio = strip.devicePixelRatio();
        const int size = qRound(kImageSize * ratio);
        for (int i = 0; i < static_cast<int>(stateImages_.size()); ++i) {
            if ((i + 1) * size > strip.width()) break;
            stateImages_[i] = strip.copy(i * size, 0, size, std::min(size, strip.height()));
            stateImages_[i].setDevicePixelRatio(ratio);
        }
    }
    ApplySkinPalette(this, BackgroundColour(), TextColour());
    ApplySkinPalette(viewport(), BackgroundColour(), TextColour());
    setItemDelegate(new LobbyRowDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
    // The list's own scroll bar, where no bitmap bar drives the list: flat, in the skin.
    verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical { background: #14191e; width: 11px; margin: 0; border: none; }"
        "QScrollBar::handle:vertical { background: #3d4a56; min-height: 16px; border-radius: 3px; margin: "
        "1px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LobbyListView::FollowScrollBar);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &LobbyListView::FollowScrollBar);
}

void LobbyListView::SetDimmedRows(std::function<bool(const QString&)> test) {
    dimmed_ = std::move(test);
    viewport()->update();
}

void LobbyListView::setModel(QAbstractItemModel* newModel) {
    if (newModel == model()) return;
    for (const QMetaObject::Connection& connection : modelConnections_) disconnect(connection);
    modelConnections_.clear();
    QListView::setModel(newModel);
    if (!newModel) return;
    modelConnections_ << connect(newModel, &QAbstractItemModel::modelAboutToBeReset, this,
                                 [this] { currentBeforeReset_ = FocusedText(); });
    modelConnections_ << connect(newModel, &QAbstractItemModel::modelReset, this, [this] {
        const QString text = std::exchange(currentBeforeReset_, QString());
        if (text.isEmpty()) return;
        const QModelIndexList found =
            model()->match(model()->index(0, modelColumn(), rootIndex()), Qt::DisplayRole, text, 1,
                           Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (!found.isEmpty()) selectionModel()->setCurrentIndex(found.first(), QItemSelectionModel::NoUpdate);
    });
}

void LobbyListView::SetStateImagesShown(bool shown) {
    stateImagesShown_ = shown;
    viewport()->update();
}

QPixmap LobbyListView::StateImage(int index) const {
    if (index < 0 || index > 2) return {};
    return stateImages_[index];
}

bool LobbyListView::AttachScrollBar(ListScrollBar* bar) {
    if (!bar || !bar->IsCreated()) return false;
    if (scrollBar_ && scrollBar_ != bar && scrollBar_->List() == this) scrollBar_->SetList(nullptr);
    scrollBar_ = bar;
    bar->SetList(this);
    connect(bar, &ListScrollBar::scrollCommand, this, &LobbyListView::ScrollCommand);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return true;
}

QString LobbyListView::FocusedText(int column) const {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !model()) return {};
    return model()->index(current.row(), column, current.parent()).data(Qt::DisplayRole).toString();
}

int LobbyListView::FocusedRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

int LobbyListView::TopRow() const {
    if (!model() || model()->rowCount(rootIndex()) == 0) return 0;
    const QModelIndex top = indexAt(QPoint(1, 1));
    return top.isValid() ? top.row() : verticalScrollBar()->value();
}

int LobbyListView::RowHeight() const {
    if (!model() || model()->rowCount(rootIndex()) == 0) return 0;
    return visualRect(model()->index(0, modelColumn(), rootIndex())).height();
}

int LobbyListView::VisibleRows() const {
    const int rowHeight = RowHeight();
    return rowHeight > 0 ? viewport()->height() / rowHeight : 0;
}

void LobbyListView::ScrollRows(int rows) {
    if (rows != 0) verticalScrollBar()->setValue(verticalScrollBar()->value() + rows);
}

void LobbyListView::MakeRowVisible(int row) {
    scrollTo(model()->index(row, modelColumn(), rootIndex()), QAbstractItemView::EnsureVisible);
}

void LobbyListView::ScrollCommand(int position, int kind) {
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    // No rows, or none laid out yet: nothing to scroll by.
    if (count == 0 || RowHeight() <= 0) {
        viewport()->update();
        return;
    }
    inCommand_ = true;
    const int visible = VisibleRows();
    const int top = TopRow();
    const int maxTop = count - visible;
    ListScrollBar* bar = scrollBar_;
    auto thumbAtRow = [&](int row) {
        if (bar) bar->SetThumbPercent(static_cast<float>(row) * 100.0f / static_cast<float>(maxTop));
    };
    if (maxTop <= 0) {
        if (bar) bar->SetNoScroll(true);
    } else {
        if (bar) bar->SetNoScroll(false);
        switch (kind) {
            case ScrollGoTo:
                // position / (100 / maxTop), in whole numbers: 100 % reaches the last page.
                ScrollRows(std::clamp(position, 0, 100) * maxTop / 100 - top);
                break;
            case ScrollLineDown:
                if (top < maxTop) {
                    ScrollRows(1);
                    thumbAtRow(top + 1);
                }
                break;
            case ScrollLineUp:
                if (top > 0) {
                    ScrollRows(-1);
                    thumbAtRow(top - 1);
                }
                break;
            case ScrollPageUp:
                if (top > 0) {
                    if (top < visible) {
                        MakeRowVisible(0);
                        thumbAtRow(0);
                    } else {
                        ScrollRows(-visible);
                        thumbAtRow(top - visible);
                    }
                }
                break;
            case ScrollPageDown:
                if (top + visible < count) {
                    if (count - (top + visible) < visible) {
                        MakeRowVisible(count - 1);
                        thumbAtRow(maxTop);
                    } else {
                        ScrollRows(visible);
                        thumbAtRow(top + visible);
                    }
                }
                break;
            default:
                break;
        }
    }
    inCommand_ = false;
    viewport()->repaint();
}

void LobbyListView::FollowScrollBar() {
    // Scrolling that did not come from the bar (keys, the current row moving into view) and a
    // list that grew or shrank move the thumb too.
    if (inCommand_ || !scrollBar_ || !model()) return;
    const int maxTop = model()->rowCount(rootIndex()) - VisibleRows();
    scrollBar_->SetNoScroll(maxTop <= 0);
    if (maxTop <= 0) {
        scrollBar_->SetThumbPercent(0);
        return;
    }
    scrollBar_->SetThumbPercent(static_cast<float>(std::min(TopRow(), maxTop)) * 100.0f /
                                static_cast<float>(maxTop));
}

void LobbyListView::wheelEvent(QWheelEvent* event) {
    if (!scrollBar_) return QListView::wheelEvent(event);
    // The wheel scrolls through the bar's line commands, so the thumb follows.
    wheelRemainder_ += event->angleDelta().y();
    const int lines = QApplication::wheelScrollLines();
    while (wheelRemainder_ >= 120) {
        for (int i = 0; i < lines; ++i) ScrollCommand(0, ScrollLineUp);
        wheelRemainder_ -= 120;
    }
    while (wheelRemainder_ <= -120) {
        for (int i = 0; i < lines; ++i) ScrollCommand(0, ScrollLineDown);
        wheelRemainder_ += 120;
    }
    event->accept();
}
