#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <vector>

// The rows of the room list or of the player list: the whole model of the lobby. Rows are kept
// in ascending order of their text, ignoring ASCII letter case; rows that compare equal keep the
// order in which they came. Finds are binary searches over that order.
//
// For views: Qt::DisplayRole is the row's text, kImageRole (Qt::UserRole) its state image as an
// int: 0 in the lobby, 1 in a room, 2 in a game, -1 for none.
//
// The rows come from the server, so a list holds at most rowLimit() of them: what would go
// past it is dropped (the adding calls say how much), and rows already listed stay.
class LobbyListModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kImageRole = Qt::UserRole;
    static constexpr int kNoImage = -1;
    static constexpr int kDefaultRowLimit = 10000;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Index of the first row whose whole text equals the text, ignoring case, or -1.
    int FindExact(QByteArrayView text) const;
    // Index of the first row whose text begins with the text, ignoring case, or -1.
    int FindPrefix(QByteArrayView text) const;

    int rowLimit() const { return rowLimit_; }
    // Rows already listed beyond a lower limit stay; only new ones are refused.
    void SetRowLimit(int limit) { rowLimit_ = limit; }

    // Inserts a row without image at its sorted place; returns its index, or -1 when the list
    // is full.
    int AddRow(const QByteArray& text);
    // Removes the row; -1 or any other index out of range changes nothing.
    void DeleteRow(int index);
    // The row's text becomes `text`, keeping its image; it moves to its sorted place as one row
    // (views keep their current row on it). An index out of range adds the row. Returns the
    // row's index (-1 when it would be added to a full list).
    int ReplaceRow(int index, const QByteArray& text);
    // Sets the row's image; -1 or any other index out of range changes nothing.
    void SetRowImage(int index, int image);
    // Removes every row.
    void Clear();

    // Adds, with the given image, each text that FindExact does not find, in order, so a text is
    // added at most once. The same rows as AddRow one by one, in one change of the model; when
    // the list fills, the later texts are dropped. Returns how many were dropped.
    int AddMissingRows(const QList<QByteArray>& texts, int image);

    // The row's text as the server sent it (DisplayRole shows it decoded as UTF-8).
    QByteArray RowText(int index) const;
    int RowImage(int index) const;

private:
    struct Row {
        QByteArray text;
        int image = kNoImage;
    };

    std::size_t LowerBound(QByteArrayView text) const;
    std::size_t UpperBound(QByteArrayView text) const;
    bool ValidIndex(int index) const { return index >= 0 && static_cast<std::size_t>(index) < rows_.size(); }

    std::vector<Row> rows_;
    int rowLimit_ = kDefaultRowLimit;
};
