#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>

#include "LobbyListModel.h"

namespace {

QStringList Rows(const LobbyListModel& model) {
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i);
        rows << QStringLiteral("%1:%2")
                    .arg(index.data(Qt::DisplayRole).toString())
                    .arg(index.data(Qt::UserRole).toInt());
    }
    return rows;
}

TEST(LobbyListModel, KeepsRowsSortedIgnoringCase) {
    LobbyListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.AddRow("alpha"), 0);
    EXPECT_EQ(model.AddRow("gamma"), 1);
    EXPECT_EQ(model.AddRow("beta"), 1);
    EXPECT_EQ(model.AddRow("ALPHABET"), 1);
    EXPECT_EQ(model.AddRow("Zed"), 4);
    EXPECT_EQ(model.AddRow("_under"), 0);  // letters compare in lower case, which "_" precedes
    EXPECT_EQ(Rows(model),
              (QStringList{"_under:-1", "alpha:-1", "ALPHABET:-1", "beta:-1", "gamma:-1", "Zed:-1"}));
}

TEST(LobbyListModel, FindsIgnoringCase) {
    LobbyListModel model;
    for (const char* row : {"ALPHA [1/8]", "Alphabet [2/4]", "Beta [0/0]", "al"}) model.AddRow(row);
    struct Case {
        const char* text;
        int exact, prefix;
    };
    const Case cases[] = {
        {"al", 0, 0},          {"AL", 0, 0}, {"alpha [1/8]", 1, 1},   {"Alpha [", -1, 1},
        {"alphabet [", -1, 2}, {"b", -1, 3}, {"Beta [0/0]x", -1, -1}, {"c", -1, -1},
        {"", -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model.FindExact(c.text), c.exact) << c.text;
        EXPECT_EQ(model.FindPrefix(c.text), c.prefix) << c.text;
    }
    LobbyListModel empty;
    EXPECT_EQ(empty.FindExact("a"), -1);
    EXPECT_EQ(empty.FindPrefix(""), -1);
}

TEST(LobbyListModel, DeleteAndImageIgnoreRowsThatDoNotExist) {
    LobbyListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.AddRow("Bob");
    model.AddRow("Al");
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.SetRowImage(1, 2);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    model.SetRowImage(-1, 1);
    model.SetRowImage(2, 1);
    model.DeleteRow(-1);
    model.DeleteRow(2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(Rows(model), (QStringList{"Al:-1", "Bob:2"}));
    model.DeleteRow(0);
    EXPECT_EQ(Rows(model), (QStringList{"Bob:2"}));
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(LobbyListModel, ReplaceRowMovesTheOneRowWhereADeleteAndAnAddWouldPutIt) {
    struct Case {
        const char* replaced;
        const char* text;
        QStringList rows;
        int index;
    };
    const Case cases[] = {
        {"beta [1/4]", "beta [3/4]", {"alpha:-1", "beta [3/4]:2", "delta:-1", "gamma:-1"}, 1},
        {"beta [1/4]", "epsilon", {"alpha:-1", "delta:-1", "epsilon:2", "gamma:-1"}, 2},
        {"gamma", "Aardvark", {"Aardvark:-1", "alpha:-1", "beta [1/4]:2", "delta:-1"}, 0},
        {"alpha", "ALPHA", {"ALPHA:-1", "beta [1/4]:2", "delta:-1", "gamma:-1"}, 0},
        {"delta", "zed", {"alpha:-1", "beta [1/4]:2", "gamma:-1", "zed:-1"}, 3},
        {"nothing", "new", {"alpha:-1", "beta [1/4]:2", "delta:-1", "gamma:-1", "new:-1"}, 4},
    };
    for (const Case& c : cases) {
        LobbyListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        for (const char* row : {"alpha", "beta [1/4]", "delta", "gamma"}) model.AddRow(row);
        model.SetRowImage(1, 2);
        const QPersistentModelIndex kept = model.index(model.FindExact(c.replaced));
        EXPECT_EQ(model.ReplaceRow(model.FindExact(c.replaced), c.text), c.index) << c.text;
        EXPECT_EQ(Rows(model), c.rows) << c.text;
        if (kept.isValid()) {
            EXPECT_EQ(kept.row(), c.index) << c.text;
        }
    }
}

TEST(LobbyListModel, RowTextKeepsTheServersBytes) {
    LobbyListModel model;
    const QByteArray latin1("Caf\xe9 [1/2]");
    model.AddRow(latin1);
    EXPECT_EQ(model.RowText(0), latin1);
    EXPECT_EQ(model.RowText(1), QByteArray());
    EXPECT_EQ(model.RowImage(1), LobbyListModel::kNoImage);
    EXPECT_EQ(model.index(0).data().toString(), QString("Caf\u00e9 [1/2]"));  // shown as Windows-1252
    model.AddRow("Z\xc3\xbcrich");
    EXPECT_EQ(model.index(1).data().toString(), QString("Z\u00fcrich"));  // shown as UTF-8
}

// A whole list at once must end exactly as one AddRow after another would, on an empty list,
// on a list that takes the new rows in one place, and on one where they land everywhere.
TEST(LobbyListModel, AddMissingRowsEqualsRowByRow) {
    QRandomGenerator random(7);
    auto name = [&] {
        QByteArray text;
        const int length = 1 + random.bounded(4);
        for (int i = 0; i < length; ++i) text += "aAbBc_ "[random.bounded(7)];
        return text;
    };
    for (int round = 0; round < 60; ++round) {
        LobbyListModel batch, single;
        QAbstractItemModelTester tester(&batch, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Every fourth round on a full or nearly full list: both keep the texts that came first.
        const int limit = round % 4 == 3 ? random.bounded(50) : LobbyListModel::kDefaultRowLimit;
        batch.SetRowLimit(limit);
        single.SetRowLimit(limit);
        const int existing = round % 3 == 0 ? 0 : random.bounded(40);
        for (int i = 0; i < existing; ++i) {
            const QByteArray text = round % 3 == 1 ? "zz" + name() : name();
            if (batch.FindExact(text) < 0) {
                batch.AddRow(text);
                single.AddRow(text);
            }
        }
        QList<QByteArray> texts;
        const int count = 1 + random.bounded(round % 2 ? 20 : 120);
        for (int i = 0; i < count; ++i) texts << name();
        const int before = batch.rowCount();
        const int dropped = batch.AddMissingRows(texts, 0);
        LobbyListModel refused;  // each text refused once, whatever its letter case
        for (const QByteArray& text : texts) {
            if (single.FindExact(text) >= 0) continue;
            const int at = single.AddRow(text);
            if (at < 0 && refused.FindExact(text) < 0) refused.AddRow(text);
            single.SetRowImage(at, 0);
        }
        ASSERT_EQ(Rows(batch), Rows(single)) << "round " << round;
        ASSERT_LE(batch.rowCount(), std::max(limit, before)) << "round " << round;
        ASSERT_EQ(dropped, refused.rowCount()) << "round " << round;
    }
}

}  // namespace
