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
class LobbyListModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kImageRole = Qt::UserRole;
    static constexpr int kNoImage = -1;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Index of the first row whose whole text equals the text, ignoring case, or -1.
    int FindExact(QByteArrayView text) const;
    // Index of the first row whose text begins with the text, ignoring case, or -1.
    int FindPrefix(QByteArrayView text) const;

    // Inserts a row without image at its sorted place; returns its index.
    int AddRow(const QByteArray& text);
    // Removes the row; -1 or any other index out of range changes nothing.
    void DeleteRow(int index);
    // The row's text becomes `text`, keeping its image; it moves to its sorted place as one row
    // (views keep their current row on it). An index out of range adds the row. Returns the
    // row's index.
    int ReplaceRow(int index, const QByteArray& text);
    // Sets the row's image; -1 or any other index out of range changes nothing.
    void SetRowImage(int index, int image);
    // Removes every row.
    void Clear();

    // Adds, with the given image, each text that FindExact does not find, in order, so a text is
    // added at most once. The same rows as AddRow one by one, in one change of the model.
    void AddMissingRows(const QList<QByteArray>& texts, int image);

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
};
