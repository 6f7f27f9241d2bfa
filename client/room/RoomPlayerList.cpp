#include "RoomPlayerList.h"

#include <QPainter>
#include <QPainterPath>

#include "ListScrollBar.h"
#include "LobbyListView.h"
#include "SkinPalette.h"

QVariant RoomPlayerList::data(const QModelIndex& index, int role) const {
    const RoomPlayerLink* link = index.isValid() ? LinkOf(index.row()) : nullptr;
    switch (role) {
        case kHostRole:
            return link != nullptr && link->host;
        case kNoteRole:
            if (link == nullptr) return QString();
            switch (link->path) {
                case dplay::PlayerPath::Own:
                    return QString();
                case dplay::PlayerPath::Direct:
                    return link->roundTripMs ? QStringLiteral("%1 ms").arg(*link->roundTripMs) : QString();
                case dplay::PlayerPath::Relay:
                    return QStringLiteral("relay");
                case dplay::PlayerPath::None:
                    return QStringLiteral("not at all");
            }
            return QString();
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole:
            return MarkText(index.row());
        default:
            return LobbyListModel::data(index, role);
    }
}

void RoomPlayerList::SetLinks(const QList<RoomPlayerLink>& links) {
    links_.clear();
    for (const RoomPlayerLink& link : links) links_.insert(link.name, link);
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
}

void RoomPlayerList::ClearLinks() { SetLinks({}); }

QString RoomPlayerList::MarkText(int row) const {
    const RoomPlayerLink* link = LinkOf(row);
    if (link == nullptr) return QString();
    QStringList parts;
    if (link->host) parts << QStringLiteral("host");
    switch (link->path) {
        case dplay::PlayerPath::Own:
            break;
        case dplay::PlayerPath::Direct:
            parts << (link->roundTripMs ? QStringLiteral("direct, %1 ms round trip").arg(*link->roundTripMs)
                                        : QStringLiteral("direct"));
            break;
        case dplay::PlayerPath::Relay:
            parts << QStringLiteral("through the relay");
            break;
        case dplay::PlayerPath::None:
            parts << QStringLiteral("not at all");
            break;
    }
    return parts.join(QLatin1String("; "));
}

const RoomPlayerLink* RoomPlayerList::LinkOf(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    auto it = links_.constFind(RowText(row));
    return it == links_.constEnd() ? nullptr : &*it;
}

RoomPlayerDelegate::RoomPlayerDelegate(LobbyListView* view) : QStyledItemDelegate(view), view_(view) {}

void RoomPlayerDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->fillRect(option.rect, selected ? QColor(0x34, 0x4a, 0x2a) : LobbyListView::BackgroundColour());
    const QColor text = view_->RowDimmed(index.data(Qt::DisplayRole).toString()) ? SkinDimmedTextColour()
                        : selected                                               ? QColor(0xa4, 0xe0, 0x62)
                                   : LobbyListView::TextColour();
    // The host's diamond sits in a slot every row keeps, so the names stay aligned.
    constexpr int kMarkSlot = 9;
    const QRect row = option.rect.adjusted(2, 0, -2, 0);
    if (index.data(RoomPlayerList::kHostRole).toBool()) {
        const QPointF centre(row.left() + 3.5, row.center().y() + 0.5);
        QPainterPath diamond;
        diamond.moveTo(centre + QPointF(0, -3.5));
        diamond.lineTo(centre + QPointF(3.5, 0));
        diamond.lineTo(centre + QPointF(0, 3.5));
        diamond.lineTo(centre + QPointF(-3.5, 0));
        diamond.closeSubpath();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(diamond, QColor(0xf0, 0xe4, 0x42));
    }
    QFont small = option.font;
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1));
    const QString note = index.data(RoomPlayerList::kNoteRole).toString();
    const QFontMetrics noteMetrics(small);
    const int noteWidth = note.isEmpty() ? 0 : std::min(noteMetrics.horizontalAdvance(note), row.width() / 2);
    if (!note.isEmpty()) {
        painter->setFont(small);
        painter->setPen(note == QLatin1String("not at all") ? QColor(0xe0, 0x60, 0x40) : text.darker(120));
        painter->drawText(QRect(row.right() - noteWidth + 1, row.top(), noteWidth, row.height()),
                          Qt::AlignRight | Qt::AlignVCenter,
                          noteMetrics.elidedText(note, Qt::ElideRight, noteWidth));
    }
    const QRect nameRect(row.left() + kMarkSlot, row.top(), row.width() - kMarkSlot - noteWidth - 4,
                         row.height());
    painter->setFont(option.font);
    painter->setPen(text);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                    nameRect.width()));
    painter->restore();
}

// The lobby lists' row height: the marks add no height.
QSize RoomPlayerDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(view_->viewport()->width(), std::max(option.fontMetrics.height() + 3, 13));
}
