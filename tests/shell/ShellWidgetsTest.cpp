#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QUrl>
#include <random>

#include "MessageDialog.h"
#include "ModalScript.h"
#include "OpenUrl.h"
#include "OutputPane.h"
#include "Printers.h"
#include "UrlCatcher.h"

namespace {

using corvelle::test::ModalScript;
using corvelle::test::ReadAndAccept;
using corvelle::test::UrlCatcher;

// Points $BROWSER at a program (or at nothing) and hides xdg-open, for one test.
class BrowserEnvironment {
public:
    explicit BrowserEnvironment(const QByteArray& browser)
        : oldBrowser_(qgetenv("BROWSER")), oldPath_(qgetenv("PATH")) {
        qputenv("PATH", empty_.path().toLocal8Bit());
        qputenv("BROWSER", browser);
    }
    ~BrowserEnvironment() {
        qputenv("BROWSER", oldBrowser_);
        qputenv("PATH", oldPath_);
    }

private:
    QTemporaryDir empty_;
    QByteArray oldBrowser_, oldPath_;
};

TEST(OpenUrl, OpensOnlyHttpAndFtpPrefixes) {
    UrlCatcher catcher;
    BrowserEnvironment browser("/bin/true");
    ASSERT_TRUE(BrowserAvailable());
    for (const char* url :
         {"http://example.org/lobby", "ftp://files.example.org/patch.exe", "  http://x.org/", "HTTP://x.org/",
          "Ftp://x.org/", "https://x.org/", "www.example.org", "", "http:/x", "mailto:a@b.c",
          "file:///etc/passwd", "javascript:alert(1)"}) {
        OpenUrl(QString::fromLatin1(url));
    }
    EXPECT_EQ(catcher.opened, QStringList({"http://example.org/lobby", "ftp://files.example.org/patch.exe"}));
}

TEST(OpenUrl, NothingOpensWithoutABrowser) {
    UrlCatcher catcher;
    for (const QByteArray& setting :
         {QByteArray(), QByteArray("/nonexistent/browser"), QByteArray("no-such-browser %s")}) {
        BrowserEnvironment browser(setting);
        EXPECT_FALSE(BrowserAvailable()) << setting.constData();
        OpenUrl("http://example.org/");
    }
    EXPECT_TRUE(catcher.opened.isEmpty());

    // A list where a later entry exists is enough.
    BrowserEnvironment browser("/nonexistent:/bin/true %s");
    EXPECT_TRUE(BrowserAvailable());
}

TEST(MessageDialog, ShowsItsTextUnderErrorAndClosesOnOk) {
    MessageDialog dialog;
    QString shown;
    ModalScript script;
    script.Then(ReadAndAccept(&shown)).Then([](QWidget* d) {
        // Run again with another text: the same object shows the new one.
        EXPECT_EQ(static_cast<MessageDialog*>(d)->ShownText(), QString("second\nline"));
        static_cast<QDialog*>(d)->accept();
    });
    dialog.text = "Error connecting to nowhere";
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(shown, QString("Error connecting to nowhere"));
    EXPECT_EQ(script.seen, QStringList({"Error"}));
    dialog.text = "second\r\nline";
    dialog.exec();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(script.unexpected.isEmpty());
}

TEST(OutputPane, AppendsAtTheEndAndKeepsItInView) {
    OutputPane pane;
    pane.resize(280, 305);
    pane.show();
    pane.AppendOutput("DEBUG: SEND: CHAT open");  // no line end: the next text continues the line
    pane.AppendOutput(" line\r\nsecond\rthird\r\n");
    EXPECT_EQ(pane.toPlainText(), QString("DEBUG: SEND: CHAT open line\nsecond\nthird\n"));

    for (int i = 0; i < 200; ++i) pane.AppendOutput(QString("line %1\r\n").arg(i));
    QScrollBar* bar = pane.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // The reader scrolled up; new text still brings the end back into view.
    bar->setValue(0);
    pane.AppendOutput("news\r\n");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(pane.toPlainText().endsWith("news\n"));
}

TEST(OutputPane, ScrollbackIsBounded) {
    OutputPane pane;
    for (int i = 0; i < OutputPane::kScrollbackLines + 500; ++i)
        pane.AppendOutput(QString("line %1\r\n").arg(i));
    EXPECT_EQ(pane.document()->blockCount(), OutputPane::kScrollbackLines);
    // The oldest lines went; the newest is last (followed by the empty line after its break).
    EXPECT_EQ(pane.document()->lastBlock().previous().text(),
              QString("line %1").arg(OutputPane::kScrollbackLines + 499));
    EXPECT_FALSE(pane.document()->isUndoAvailable());
}

TEST(OutputPane, WebAndFtpAddressesAreLinks) {
    OutputPane pane;
    pane.resize(400, 200);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    QSignalSpy activated(&pane, &OutputPane::linkActivated);
    pane.AppendOutput("see http://example.org/news. or ftp://files.example.org/p.zip, not https://x.org\r\n");

    QTextCursor cursor(pane.document());
    QStringList hrefs;
    for (QTextBlock::iterator it = pane.document()->firstBlock().begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().isAnchor()) hrefs << it.fragment().charFormat().anchorHref();
    }
    EXPECT_EQ(hrefs, QStringList({"http://example.org/news", "ftp://files.example.org/p.zip"}));

    // Any space ends an address, the no-break space of 8-bit text too.
    OutputPane other;
    other.AppendOutput(QString("go to http://example.org/a\u00a0now"));
    QStringList otherHrefs;
    for (QTextBlock::iterator it = other.document()->firstBlock().begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().isAnchor()) otherHrefs << it.fragment().charFormat().anchorHref();
    }
    EXPECT_EQ(otherHrefs, QStringList({"http://example.org/a"}));

    // The text document's frame marks would break the line (and a link) in two.
    OutputPane marks;
    marks.AppendOutput(QString("http://example.org/\ufdd0b\ufdd1"));
    EXPECT_EQ(marks.toPlainText(), QString("http://example.org/\ufffdb\ufffd"));
    EXPECT_EQ(marks.document()->blockCount(), 1);

    // Click the middle of the first link.
    const QString text = pane.document()->firstBlock().text();
    cursor.setPosition(text.indexOf("example.org/news") + 3);
    const QPoint onLink = pane.cursorRect(cursor).center();
    ASSERT_EQ(pane.LinkAt(onLink), QString("http://example.org/news"));
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, onLink);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), QString("http://example.org/news"));

    // A click on plain text reports nothing.
    cursor.setPosition(1);
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, pane.cursorRect(cursor).center());
    EXPECT_EQ(activated.count(), 1);
}

TEST(OutputPane, ShowsWhateverTheServerSendsExactly) {
    // Pieces that stress the line and link handling, in random order and lengths.
    const QStringList pieces{"http://",
                             "ftp://",
                             "https://",
                             "x.org/a?b=c",
                             "\r\n",
                             "\r",
                             "\n",
                             "<",
                             ">",
                             "`",
                             ".",
                             ")",
                             " ",
                             "\t",
                             "\x01",
                             "\u00e9",
                             "\u65e5",
                             "www.x.org",
                             ":",
                             "/",
                             "%s",
                             "\\",
                             "http://x.org/",
                             "\ufffd"};
    std::mt19937 random(20261224);
    OutputPane pane;
    QString expected;
    for (int i = 0; i < 400; ++i) {
        QString text;
        const int count = static_cast<int>(random() % 40);
        for (int j = 0; j < count; ++j) text += pieces.at(static_cast<qsizetype>(random() % pieces.size()));
        pane.AppendOutput(text);
        expected += text;
    }
    expected.replace("\r\n", "\n").replace('\r', '\n');
    EXPECT_TRUE(pane.toPlainText() == expected);

    // One enormous line: kept whole, no time lost on it.
    OutputPane wide;
    const QString line = "http://" + QString(200000, u'a') + " " + QString(200000, u'<');
    wide.AppendOutput(line);
    EXPECT_EQ(wide.toPlainText(), line);
}

}  // namespace
