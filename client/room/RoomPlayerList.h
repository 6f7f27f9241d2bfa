#pragma once

#include <QHash>
#include <QStyledItemDelegate>

#include "GameSession.h"
#include "LobbyListModel.h"

class LobbyListView;

// The room's player list: the rows of a lobby list (a player's name, found and deleted by its
// text) with the marks of each row: the host's, and how this client reaches that player
// (SetLinks, about once a second from GameSession::PlayerLinks). A row without marks yet shows
// its name alone.
//
// For views, beside the lobby list's roles: kHostRole (bool), kNoteRole (the short text at the
// row's right: "12 ms", "relay", "not at all"), and the tool tip and accessible description say
// it in words.
class RoomPlayerList : public LobbyListModel {
    Q_OBJECT

public:
    static constexpr int kHostRole = Qt::UserRole + 1;
    static constexpr int kNoteRole = Qt::UserRole + 2;

    using LobbyListModel::LobbyListModel;

    QVariant data(const QModelIndex& index, int role) const override;

    // The marks for each name; rows of other names keep none.
    void SetLinks(const QList<RoomPlayerLink>& links);
    void ClearLinks();

    // "host", "direct, 12 ms round trip", "through the relay", "not at all" (joined with "; "),
    // empty for the own row of a member: for tests, the tool tip and accessibility.
    QString MarkText(int row) const;

private:
    const RoomPlayerLink* LinkOf(int row) const;

    QHash<QByteArray, RoomPlayerLink> links_;
};

// Paints a room player row in the lobby lists' colours: a diamond before the host's name, the
// name (elided) and the note at the right edge, all inside the list's fixed row height.
class RoomPlayerDelegate : public QStyledItemDelegate {
public:
    explicit RoomPlayerDelegate(LobbyListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    LobbyListView* view_;
};
