// The bitmap scroll bar driving a lobby list: 20 rows of which 5 are visible (maxTop 15), the
// bar 197 pixels high as beside the lobby's player list (travel 197 - 21 - 22 - 15 = 139).
#define QTEST_QPA_MOUSE_HANDLING
#include <gtest/gtest.h>

#include <QStringListModel>
#include <QTest>
#include <QWidget>

#include "ListScrollBar.h"
#include "LobbyListView.h"

namespace {

constexpr int kBarHeight = 197;
constexpr int kTravel = kBarHeight - 21 - 22 - 15;

QStringList Rows(int count) {
    QStringList rows;
    for (int i = 0; i < count; ++i) rows << QString("player %1").arg(i, 2, 10, QChar('0'));
    return rows;
}

class ScrollFixture : public ::testing::Test {
protected:
    void SetUp() override { Build(20); }

    void Build(int rows) {
        model_.setStringList(Rows(rows));
        host_.resize(200, 240);
        list_ = new LobbyListView(&host_);
        list_->setModel(&model_);
        bar_ = new ListScrollBar(&host_);
        ASSERT_TRUE(bar_->Create("PLIST"));
        ASSERT_TRUE(list_->AttachScrollBar(bar_));
        host_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
        const int rowHeight = list_->RowHeight();
        ASSERT_GT(rowHeight, 0);
        list_->setGeometry(5, 5, 108, 5 * rowHeight);
        bar_->setGeometry(113, 5, 19, kBarHeight);
        QCoreApplication::processEvents();
        ASSERT_EQ(list_->VisibleRows(), 5);
        ASSERT_EQ(bar_->Travel(), kTravel);
    }

    // Puts the list's first row at `top` as the keyboard would; the thumb follows.
    void StartAt(int top) {
        list_->scrollTo(model_.index(top, 0), QAbstractItemView::PositionAtTop);
        ASSERT_EQ(list_->TopRow(), top);
        ASSERT_EQ(bar_->thumbOffset(), kTravel * top / 15);
    }

    void Press(QPoint at) { QTest::mousePress(bar_, Qt::LeftButton, {}, at); }
    void Release(QPoint at) { QTest::mouseRelease(bar_, Qt::LeftButton, {}, at); }
    void Click(QPoint at) {
        Press(at);
        Release(at);
    }
    void Drag(QPoint from, QPoint to) {
        Press(from);
        EXPECT_EQ(bar_->ThumbFace(), ListScrollBar::Part::ThumbHeld);
        QTest::mouseMove(bar_, to);
        Release(to);
    }
    int ThumbMiddle() const { return bar_->ThumbTop() + 7; }

    QWidget host_;
    QStringListModel model_;
    LobbyListView* list_ = nullptr;
    ListScrollBar* bar_ = nullptr;
};

TEST_F(ScrollFixture, ArrowAndTrackPressesScrollByLineAndPage) {
    struct Case {
        const char* what;
        int startTop;
        QPoint press;  // in the bar; -1 in y means "just below the thumb"
        int top;
        int thumbOffset;
    };
    const Case cases[] = {
        {"line down from 0", 0, {9, kBarHeight - 11}, 1, kTravel / 15},
        {"page down from 0", 0, {9, -1}, 5, kTravel * 5 / 15},
        {"page down from 12 shows the last row", 12, {9, -1}, 15, kTravel},
        {"page down from 15 does nothing", 15, {0, kBarHeight - 5}, 15, kTravel},
        {"page up from 3 shows row 0", 3, {9, 30}, 0, 0},
        {"page up from 10 scrolls a page", 10, {9, 30}, 5, kTravel * 5 / 15},
        {"line up from 7", 7, {9, 10}, 6, kTravel * 6 / 15},
        {"line up from 0 does nothing", 0, {9, 10}, 0, 0},
        {"line down from 15 does nothing", 15, {9, kBarHeight - 11}, 15, kTravel},
        {"x = 0 level with the top arrow pages up", 3, {0, 10}, 0, 0},
        {"the top pixel row of the top arrow pages up", 10, {9, 0}, 5, kTravel * 5 / 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAt(c.startTop);
        QPoint at = c.press;
        if (at.y() < 0) at.setY(bar_->ThumbTop() + 15 + 3);
        Click(at);
        EXPECT_EQ(list_->TopRow(), c.top);
        EXPECT_EQ(bar_->thumbOffset(), c.thumbOffset);
        EXPECT_FALSE(bar_->noScroll());
    }
}

TEST_F(ScrollFixture, DraggingTheThumbToEitherEndReachesTheFirstAndLastPage) {
    Drag({9, ThumbMiddle()}, {9, kBarHeight + 300});
    EXPECT_EQ(bar_->thumbOffset(), kTravel);
    EXPECT_EQ(list_->TopRow(), 15);
    EXPECT_EQ(bar_->ThumbFace(), ListScrollBar::Part::Thumb);

    Drag({9, ThumbMiddle()}, {9, -300});
    EXPECT_EQ(bar_->thumbOffset(), 0);
    EXPECT_EQ(list_->TopRow(), 0);
}

TEST_F(ScrollFixture, TheGrabbedPointStaysUnderThePointer) {
    const int grabbedAt = bar_->ThumbTop() + 4;
    Press({9, grabbedAt});
    QTest::mouseMove(bar_, QPoint(9, grabbedAt + 50));
    EXPECT_EQ(bar_->ThumbTop(), bar_->TopArrowHeight() + 50);
    // 50 of 139 pixels is 35 %, and 35 % of 15 rows is row 5.
    EXPECT_EQ(list_->TopRow(), 5);
    Release({9, grabbedAt + 50});
    EXPECT_EQ(bar_->thumbOffset(), 50) << "the thumb stays where the drag left it";
}

TEST_F(ScrollFixture, AHeldArrowSpringsBackWhenThePointerLeavesTheBar) {
    Press({9, 10});
    EXPECT_EQ(bar_->TopFace(), ListScrollBar::Part::TopPressed);
    QTest::mouseMove(bar_, QPoint(9, 15));
    EXPECT_EQ(bar_->TopFace(), ListScrollBar::Part::TopPressed);
    QTest::mouseMove(bar_, QPoint(40, 15));
    EXPECT_EQ(bar_->TopFace(), ListScrollBar::Part::Top);
    Release({40, 15});

    Press({9, kBarHeight - 11});
    EXPECT_EQ(bar_->BottomFace(), ListScrollBar::Part::BottomPressed);
    Release({9, kBarHeight - 11});
    EXPECT_EQ(bar_->BottomFace(), ListScrollBar::Part::Bottom);
}

// A bar moved to another list drives that list alone, and a list whose bar is replaced no longer
// hears the old one.
TEST_F(ScrollFixture, ABarDrivesOnlyTheListThatAttachedItLast) {
    auto* second = new LobbyListView(&host_);
    second->setModel(&model_);
    second->setGeometry(140, 5, 108, list_->height());
    QCoreApplication::processEvents();
    ASSERT_TRUE(second->AttachScrollBar(bar_));
    EXPECT_EQ(bar_->List(), second);
    Click({9, kBarHeight - 11});  // line down
    EXPECT_EQ(second->TopRow(), 1);
    EXPECT_EQ(list_->TopRow(), 0);

    auto* other = new ListScrollBar(&host_);
    ASSERT_TRUE(other->Create("PLIST"));
    ASSERT_TRUE(second->AttachScrollBar(other));
    EXPECT_EQ(bar_->List(), nullptr);
    Click({9, kBarHeight - 11});
    EXPECT_EQ(second->TopRow(), 1);
    EXPECT_EQ(list_->TopRow(), 0);
}

TEST_F(ScrollFixture, KeyboardScrollingMovesTheThumbAlong) {
    list_->setFocus();
    list_->setCurrentIndex(model_.index(0, 0));
    for (int i = 0; i < 19; ++i) QTest::keyClick(list_, Qt::Key_Down);
    EXPECT_EQ(list_->TopRow(), 15);
    EXPECT_EQ(bar_->thumbOffset(), kTravel);
}

TEST_F(ScrollFixture, TheThumbFollowsAListThatShrinksOrGrows) {
    struct Case {
        const char* what;
        int startTop;
        int rowsLeft;
        int thumbOffset;
        bool noScroll;
    };
    const Case cases[] = {
        {"from the bottom to one row", 15, 1, 0, true},
        {"from the bottom to five rows, all of which fit", 15, 5, 0, true},
        {"from the bottom to ten rows: the last page", 15, 10, kTravel, false},
        {"from the middle to 17 rows", 6, 17, kTravel * 6 / 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model_.setStringList(Rows(20));
        QCoreApplication::processEvents();
        StartAt(c.startTop);
        model_.removeRows(c.rowsLeft, 20 - c.rowsLeft);
        QCoreApplication::processEvents();
        EXPECT_EQ(bar_->thumbOffset(), c.thumbOffset);
        EXPECT_EQ(bar_->noScroll(), c.noScroll);
    }
    // Growing again from one row: the thumb stays at the top, scrolling is possible again.
    model_.setStringList(Rows(20));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar_->thumbOffset(), 0);
    EXPECT_FALSE(bar_->noScroll());
}

TEST_F(ScrollFixture, TheWheelScrollsThroughLineCommands) {
    const QPoint at(20, 10);
    QWheelEvent down(at, list_->viewport()->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, {},
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list_->viewport(), &down);
    const int lines = std::min(QApplication::wheelScrollLines(), 15);
    EXPECT_EQ(list_->TopRow(), lines);
    EXPECT_EQ(bar_->thumbOffset(), kTravel * lines / 15);
}

TEST(ScrollBar, ListWhoseRowsAllFitSetsNoScrollAndPutsTheThumbBackOnRelease) {
    QWidget host;
    QStringListModel model(Rows(3));
    auto* list = new LobbyListView(&host);
    list->setModel(&model);
    list->setGeometry(5, 5, 108, 180);
    auto* bar = new ListScrollBar(&host);
    ASSERT_TRUE(bar->Create("PLIST"));
    bar->setGeometry(113, 5, 19, kBarHeight);
    ASSERT_TRUE(list->AttachScrollBar(bar));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    bar->SetNoScroll(false);
    bar->SetThumbPercent(50);
    for (QPoint at : {QPoint(9, 10), QPoint(9, kBarHeight - 11), QPoint(9, 150)}) {
        QTest::mousePress(bar, Qt::LeftButton, {}, at);
        EXPECT_TRUE(bar->noScroll());
        EXPECT_EQ(list->TopRow(), 0);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
        EXPECT_EQ(bar->thumbOffset(), 0);
        bar->SetThumbPercent(50);
    }
}

TEST(ScrollBar, WithoutItsBitmapsOrAListTheBarIsHarmless) {
    QWidget host;
    host.resize(100, 240);
    auto* bar = new ListScrollBar(&host);
    EXPECT_FALSE(bar->Create("NOSUCH"));
    EXPECT_TRUE(bar->IsCreated());
    bar->setGeometry(0, 0, 19, kBarHeight);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(9, 10));
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(9, 150));
    bar->SetThumbPercent(100);
    EXPECT_EQ(bar->List(), nullptr);
    bar->repaint();

    LobbyListView list;
    ListScrollBar notCreated;
    EXPECT_FALSE(list.AttachScrollBar(&notCreated));
    EXPECT_EQ(list.ScrollBar(), nullptr);
    EXPECT_EQ(notCreated.List(), nullptr);
    list.ScrollCommand(0, LobbyListView::ScrollPageDown);  // no model, no rows: nothing to do
}

}  // namespace
