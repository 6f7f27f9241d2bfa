#include "LobbyListModel.h"

#include "ServerText.h"

#include <algorithm>
#include <cstring>

namespace {

inline unsigned char Fold(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// Lexicographic order of the case-folded bytes.
int CompareFolded(QByteArrayView a, QByteArrayView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool StartsWithFolded(QByteArrayView text, QByteArrayView prefix) {
    return text.size() >= prefix.size() && CompareFolded(text.first(prefix.size()), prefix) == 0;
}

// Few new rows go in one by one; more become one merge, so a full list costs one sort.
constexpr qsizetype kRowByRowLimit = 32;

}  // namespace

int LobbyListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LobbyListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !ValidIndex(index.row())) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return DecodeServerText(row.text);
    if (role == kImageRole) return row.image;
    return {};
}

std::size_t LobbyListModel::LowerBound(QByteArrayView text) const {
    return static_cast<std::size_t>(
        std::partition_point(rows_.begin(), rows_.end(),
                             [&](const Row& row) { return CompareFolded(row.text, text) < 0; }) -
        rows_.begin());
}

std::size_t LobbyListModel::UpperBound(QByteArrayView text) const {
    return static_cast<std::size_t>(
        std::partition_point(rows_.begin(), rows_.end(),
                             [&](const Row& row) { return CompareFolded(row.text, text) <= 0; }) -
        rows_.begin());
}

int LobbyListModel::FindExact(QByteArrayView text) const {
    const std::size_t at = LowerBound(text);
    return at < rows_.size() && CompareFolded(rows_[at].text, text) == 0 ? static_cast<int>(at) : -1;
}

int LobbyListModel::FindPrefix(QByteArrayView text) const {
    // Rows that begin with the text are contiguous and come first among those not below it.
    const std::size_t at = LowerBound(text);
    return at < rows_.size() && StartsWithFolded(rows_[at].text, text) ? static_cast<int>(at) : -1;
}

int LobbyListModel::AddRow(const QByteArray& text) {
    if (static_cast<qsizetype>(rows_.size()) >= rowLimit_) return -1;
    const std::size_t at = UpperBound(text);
    const int row = static_cast<int>(at);
    beginInsertRows(QModelIndex(), row, row);
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), Row{text, kNoImage});
    endInsertRows();
    return row;
}

void LobbyListModel::DeleteRow(int index) {
    if (!ValidIndex(index)) return;
    beginRemoveRows(QModelIndex(), index, index);
    rows_.erase(rows_.begin() + index);
    endRemoveRows();
}

int LobbyListModel::ReplaceRow(int index, const QByteArray& text) {
    if (!ValidIndex(index)) return AddRow(text);
    // Where a delete and an add would put it: its sorted place among the other rows.
    Row row = rows_[static_cast<std::size_t>(index)];
    row.text = text;
    rows_.erase(rows_.begin() + index);
    const int to = static_cast<int>(UpperBound(text));
    rows_.insert(rows_.begin() + index, row);
    if (to != index) {
        beginMoveRows(QModelIndex(), index, index, QModelIndex(), to > index ? to + 1 : to);
        rows_.erase(rows_.begin() + index);
        rows_.insert(rows_.begin() + to, row);
        endMoveRows();
    } else {
        rows_[static_cast<std::size_t>(index)] = row;
    }
    const QModelIndex changed = this->index(to);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
    return to;
}

void LobbyListModel::SetRowImage(int index, int image) {
    if (!ValidIndex(index)) return;
    rows_[static_cast<std::size_t>(index)].image = image;
    const QModelIndex changed = this->index(index);
    emit dataChanged(changed, changed, {kImageRole});
}

void LobbyListModel::Clear() {
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

int LobbyListModel::AddMissingRows(const QList<QByteArray>& texts, int image) {
    // The texts not yet listed, in sorted order; among texts equal but for case the first wins,
    // as one FindExact after another would have it.
    struct Arrival {
        std::size_t order;
        Row row;
    };
    std::vector<Arrival> arrivals;
    for (const QByteArray& text : texts)
        if (FindExact(text) < 0) arrivals.push_back(Arrival{arrivals.size(), Row{text, image}});
    const auto byText = [](const Arrival& a, const Arrival& b) {
        return CompareFolded(a.row.text, b.row.text) < 0;
    };
    std::stable_sort(arrivals.begin(), arrivals.end(), byText);
    arrivals.erase(std::unique(arrivals.begin(), arrivals.end(),
                               [](const Arrival& a, const Arrival& b) {
                                   return CompareFolded(a.row.text, b.row.text) == 0;
                               }),
                   arrivals.end());
    // What fits in the list: the texts that came first, as AddRow one by one would keep them.
    const std::size_t limit = static_cast<std::size_t>(std::max(rowLimit_, 0));
    const std::size_t room = rows_.size() < limit ? limit - rows_.size() : 0;
    int dropped = 0;
    if (arrivals.size() > room) {
        dropped = static_cast<int>(arrivals.size() - room);
        std::sort(arrivals.begin(), arrivals.end(),
                  [](const Arrival& a, const Arrival& b) { return a.order < b.order; });
        arrivals.resize(room);
        std::stable_sort(arrivals.begin(), arrivals.end(), byText);
    }
    std::vector<Row> added;
    added.reserve(arrivals.size());
    for (Arrival& arrival : arrivals) added.push_back(std::move(arrival.row));
    if (added.empty()) return dropped;

    if (static_cast<qsizetype>(added.size()) <= kRowByRowLimit) {
        for (const Row& row : added) {
            const int at = AddRow(row.text);
            if (row.image != kNoImage) SetRowImage(at, row.image);
        }
        return dropped;
    }

    // Where every new row lands next to the others (always so for an empty list), it is one
    // insertion; otherwise the views start over.
    const std::size_t first = UpperBound(added.front().text);
    const bool contiguous = first == LowerBound(added.back().text);
    std::vector<Row> merged;
    merged.reserve(rows_.size() + added.size());
    std::merge(rows_.begin(), rows_.end(), added.begin(), added.end(), std::back_inserter(merged),
               [](const Row& a, const Row& b) { return CompareFolded(a.text, b.text) < 0; });
    if (contiguous) {
        beginInsertRows(QModelIndex(), static_cast<int>(first), static_cast<int>(first + added.size() - 1));
        rows_ = std::move(merged);
        endInsertRows();
    } else {
        beginResetModel();
        rows_ = std::move(merged);
        endResetModel();
    }
    return dropped;
}

QByteArray LobbyListModel::RowText(int index) const {
    return ValidIndex(index) ? rows_[static_cast<std::size_t>(index)].text : QByteArray();
}

int LobbyListModel::RowImage(int index) const {
    return ValidIndex(index) ? rows_[static_cast<std::size_t>(index)].image : kNoImage;
}
