// LobbyListView over a row model like the lobby's: its colours, state images and focused row.
#include <gtest/gtest.h>

#include <QAbstractListModel>
#include <QStringListModel>
#include <QTest>

#include "ListScrollBar.h"
#include "LobbyListModel.h"
#include "LobbyListView.h"

namespace {

// Rows as the lobby layer gives them: text, and a state image index in Qt::UserRole.
class PlayerRows : public QAbstractListModel {
public:
    struct Row {
        QString name;
        QVariant image;
    };
    explicit PlayerRows(std::vector<Row> rows) : rows_(std::move(rows)) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
        if (role == Qt::DisplayRole) return rows_[index.row()].name;
        if (role == Qt::UserRole) return rows_[index.row()].image;
        return {};
    }

private:
    std::vector<Row> rows_;
};

bool NearlyHas(const QImage& image, QRect area, QColor colour, int tolerance) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c(image.pixel(x, y));
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                return true;
        }
    return false;
}

// 0x252626 and 0x22AD63 as the window system writes colours (0x00BBGGRR).
const QColor kListGround(0x26, 0x26, 0x25);
const QColor kListText(0x63, 0xad, 0x22);

TEST(LobbyListView, PaintsGreenRowsWithTheirStateImagesOnDarkGrey) {
    PlayerRows rows({{"ann", 0}, {"bob", 1}, {"cy", 2}, {"dee", -1}, {"eve", QVariant()}});
    LobbyListView list;
    list.SetStateImagesShown(true);
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    font.setBold(true);
    list.setFont(font);
    list.setModel(&rows);
    list.resize(108, 197);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    const QImage shown = list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int h = list.RowHeight();
    ASSERT_GT(h, 9);
    // Below the rows: the background colour, exactly.
    EXPECT_EQ(QColor(shown.pixel(50, shown.height() - 3)), kListGround);
    EXPECT_EQ(QColor(shown.pixel(106, 1)), kListGround);
    // The image slot of each row shows its state's colour (disc, square, triangle); the text is green.
    const QColor stateColours[] = {QColor(0x56, 0xb4, 0xe9), QColor(0xe6, 0x9f, 0x00),
                                   QColor(0xf0, 0xe4, 0x42)};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const QRect slot(0, row * h, 16, h);
        EXPECT_TRUE(NearlyHas(shown, slot, stateColours[row], 8));
        EXPECT_TRUE(NearlyHas(shown, QRect(16, row * h, 90, h), kListText, 0));
    }
    // No image: the image column stays empty.
    for (int row : {3, 4}) {
        SCOPED_TRACE(row);
        EXPECT_FALSE(NearlyHas(shown, QRect(0, row * h, 14, h), kListText, 0));
        for (const QColor& colour : stateColours)
            EXPECT_FALSE(NearlyHas(shown, QRect(0, row * h, 14, h), colour, 40));
    }
}

TEST(LobbyListView, AListWithoutStateImagesShowsNoImageColumn) {
    PlayerRows rows({{"Alpha [2/8]", -1}, {"Beta [1/4]", 2}});
    LobbyListView list;
    list.setModel(&rows);
    list.resize(108, 100);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QImage shown = list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int h = list.RowHeight();
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(NearlyHas(shown, QRect(0, row * h, 12, h), kListText, 0));
        EXPECT_FALSE(NearlyHas(shown, QRect(0, row * h, 12, h), QColor(0xf0, 0xe4, 0x42), 40));
    }
}

TEST(LobbyListView, ShowsTheLobbysPlayerRowsAndFollowsTheirChanges) {
    LobbyListModel players;
    players.AddRow("zed");
    players.AddRow("amy");
    LobbyListView list;
    list.SetStateImagesShown(true);
    list.setModel(&players);
    list.resize(108, 100);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const int h = list.RowHeight();
    const QColor inGame(0xf0, 0xe4, 0x42);
    auto rowShows = [&](int row, QColor colour) {
        const QImage shown = list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return NearlyHas(shown, QRect(0, row * h, 14, h), colour, 8);
    };
    EXPECT_FALSE(rowShows(1, inGame));
    players.SetRowImage(players.FindExact("zed"), 2);
    EXPECT_TRUE(rowShows(1, inGame));
    EXPECT_FALSE(rowShows(0, inGame));
    list.setCurrentIndex(players.index(1, 0));
    EXPECT_EQ(list.FocusedText(0), "zed");
}

TEST(LobbyListView, StateImagesAreThreeDistinctNineByNineShapes) {
    LobbyListView list;
    QList<QImage> images;
    for (int i = 0; i < 3; ++i) {
        const QPixmap image = list.StateImage(i);
        ASSERT_EQ(image.deviceIndependentSize().toSize(), QSize(9, 9));
        images << image.toImage().convertToFormat(QImage::Format_ARGB32);
    }
    // Distinct in shape: the sets of covered pixels differ.
    auto coverage = [](const QImage& image) {
        QList<bool> covered;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) covered << (qAlpha(image.pixel(x, y)) > 128);
        return covered;
    };
    EXPECT_NE(coverage(images[0]), coverage(images[1]));
    EXPECT_NE(coverage(images[1]), coverage(images[2]));
    EXPECT_NE(coverage(images[0]), coverage(images[2]));
    EXPECT_TRUE(list.StateImage(-1).isNull());
    EXPECT_TRUE(list.StateImage(3).isNull());
}

TEST(LobbyListView, FocusedTextIsTheCurrentRowsText) {
    QStringListModel rooms({"Alpha [2/8]", "Beta [1/4]"});
    LobbyListView list;
    EXPECT_EQ(list.FocusedText(0), "");
    list.setModel(&rooms);
    EXPECT_EQ(list.FocusedText(0), "");
    EXPECT_EQ(list.FocusedRow(), -1);
    list.setCurrentIndex(rooms.index(1, 0));
    EXPECT_EQ(list.FocusedText(0), "Beta [1/4]");
    EXPECT_EQ(list.FocusedRow(), 1);
    EXPECT_EQ(list.FocusedText(1), "");
    // The focused row goes: the focus moves to the row before it.
    rooms.removeRows(1, 1);
    EXPECT_EQ(list.FocusedText(0), "Alpha [2/8]");
    EXPECT_EQ(list.FocusedRow(), 0);
}

TEST(LobbyListView, AttachingABarHidesTheListsOwnScrollBar) {
    QWidget host;
    auto* list = new LobbyListView(&host);
    auto* bar = new ListScrollBar(&host);
    EXPECT_FALSE(list->AttachScrollBar(bar)) << "not created yet";
    ASSERT_TRUE(bar->Create("PLIST"));
    EXPECT_TRUE(list->AttachScrollBar(bar));
    EXPECT_EQ(list->ScrollBar(), bar);
    EXPECT_EQ(bar->List(), list);
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

}  // namespace
