#pragma once

#include <QColor>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <array>
#include <functional>

#include "ListScrollBar.h"

// A lobby list (rooms, players): shows any item model whose rows carry their text in
// Qt::DisplayRole and a player-state image index in Qt::UserRole (an int: 0 in the lobby, 1 in
// a room, 2 in a game; -1 or no value: none). Green text on a dark grey ground, whole rows
// only. The images show once the list is given the state images (the lobby's player list);
// then every row keeps an image column. With a ListScrollBar attached the list's own scroll
// bar is hidden and the bar drives the scrolling.
class LobbyListView : public QListView {
    Q_OBJECT

public:
    // The kinds of ScrollCommand: the bar's (ScrollGoTo, ScrollLineDown, ...).
    using enum ListScrollBar::ScrollKind;

    explicit LobbyListView(QWidget* parent = nullptr);

    // 0x252626 and 0x22AD63 as the window system writes colours (0x00BBGGRR): red 38, green
    // 38, blue 37 and red 99, green 173, blue 34.
    static QColor BackgroundColour() { return QColor(38, 38, 37); }
    static QColor TextColour() { return QColor(99, 173, 34); }

    // Stores the bar as this list's, takes the bar's scroll commands (and no other list does), and
    // hides the list's own vertical scroll bar. False, changing nothing, when the bar has not been created.
    bool AttachScrollBar(ListScrollBar* bar);
    ListScrollBar* ScrollBar() const { return scrollBar_; }

    // The text in the given column of the row that has the focus (the current row); empty
    // when none has it.
    QString FocusedText(int column = 0) const;
    // The row that has the focus, or -1: for reading the row's exact bytes from its model.
    int FocusedRow() const;

    // The scroll bar's command: go to a thumb position in percent (kind 0), or one line or one
    // page down (1, 2) or up (4, 8). Scrolls the list and places the bar's thumb.
    void ScrollCommand(int position, int kind);

    // The first visible row, the height of a row, and how many whole rows fit.
    int TopRow() const;
    int RowHeight() const;
    int VisibleRows() const;

    // Shows the state images (cut 9 pixels wide from bitmap 326) in an image column.
    void SetStateImagesShown(bool shown);
    bool StateImagesShown() const { return stateImagesShown_; }
    // One of the three state images (9 x 9); null for other indexes.
    QPixmap StateImage(int index) const;

    // Rows whose text the test holds are drawn dimmed (ignored players); none by default.
    // Call again (or update the viewport) when its answers change.
    void SetDimmedRows(std::function<bool(const QString&)> test);
    bool RowDimmed(const QString& text) const { return dimmed_ && dimmed_(text); }

    // Also keeps the current row on the same row text when the model starts over (a reset).
    void setModel(QAbstractItemModel* model) override;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void ScrollRows(int rows);
    void MakeRowVisible(int row);
    void FollowScrollBar();

    QPointer<ListScrollBar> scrollBar_;
    std::array<QPixmap, 4> stateImages_;
    bool stateImagesShown_ = false;
    std::function<bool(const QString&)> dimmed_;
    bool inCommand_ = false;
    int wheelRemainder_ = 0;
    QString currentBeforeReset_;
    QList<QMetaObject::Connection> modelConnections_;
};
